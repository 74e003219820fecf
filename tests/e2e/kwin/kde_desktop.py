#!/usr/bin/env python3
"""The harness's hand on the KDE session bus, for the KWin typing test.

  wait-name NAME SECONDS   until NAME has an owner on the session bus
  permit APP_ID yes|no     let APP_ID use the RemoteDesktop portal without asking, or refuse it
                           without asking, as an administrator would, in
                           xdg-desktop-portal-kde's permission table
  layout [INDEX]           switch KDE's active layout to INDEX (of kxkbrc's list), then print
                           the layout in use, as KDE's keyboard service reports it
  portal APP_ID            a portal client of the rig's own: registered as APP_ID, a keyboard
                           session up to ConnectToEIS; prints what each step answered
"""
import random
import sys
import time

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
CALL_MS = 10000


def call(name, path, iface, method, args=None, reply=None):
    return bus.call_sync(name, path, iface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, CALL_MS, None).unpack()


def wait_name(name, seconds):
    deadline = time.monotonic() + float(seconds)
    while time.monotonic() < deadline:
        if call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                'NameHasOwner', GLib.Variant('(s)', (name,)))[0]:
            return 0
        time.sleep(0.1)
    print(f'kde_desktop: nobody owns {name} after {seconds} s', file=sys.stderr)
    return 1


def permit(app_id, answer):
    store = ('org.freedesktop.impl.portal.PermissionStore',
             '/org/freedesktop/impl/portal/PermissionStore',
             'org.freedesktop.impl.portal.PermissionStore')
    call(*store, 'SetPermission',
         GLib.Variant('(sbssas)', ('kde-authorized', True, 'remote-desktop', app_id, [answer])))
    entries = call(*store, 'Lookup', GLib.Variant('(ss)', ('kde-authorized', 'remote-desktop')))
    print('permission store, kde-authorized/remote-desktop:', dict(entries[0]))
    return 0


def layout(index=None):
    kbd = ('org.kde.keyboard', '/Layouts', 'org.kde.KeyboardLayouts')
    if index is not None:
        ok = call(*kbd, 'setLayout', GLib.Variant('(u)', (int(index),)))[0]
        if not ok:
            print(f'kde_desktop: KDE refused layout {index}', file=sys.stderr)
            return 1
    names = call(*kbd, 'getLayoutsList')[0]
    now = call(*kbd, 'getLayout')[0]
    print('KDE layout in use:', names[now][0] if now < len(names) else now)
    return 0


def portal(app_id):
    desktop = ('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop')
    rd = 'org.freedesktop.portal.RemoteDesktop'
    call(*desktop,
         'org.freedesktop.host.portal.Registry', 'Register', GLib.Variant('(sa{sv})', (app_id, {})))
    version = call(*desktop, 'org.freedesktop.DBus.Properties', 'Get',
                   GLib.Variant('(ss)', (rd, 'version')))[0]
    print('portal: RemoteDesktop version', version)
    sender = bus.get_unique_name()[1:].replace('.', '_')
    loop = GLib.MainLoop()

    def request(method, signature, args, options):
        token = 'tolvane%d' % random.randint(0, 1 << 30)
        options['handle_token'] = GLib.Variant('s', token)
        path = f'/org/freedesktop/portal/desktop/request/{sender}/{token}'
        answer = {}

        def on_response(_conn, _sender, _path, _iface, _signal, params):
            answer['code'], answer['results'] = params.unpack()
            loop.quit()

        sub = bus.signal_subscribe(desktop[0], 'org.freedesktop.portal.Request', 'Response',
                                   path, None, Gio.DBusSignalFlags.NONE, on_response)
        call(*desktop, rd, method, GLib.Variant(signature, tuple(args) + (options,)))
        timer = GLib.timeout_add(CALL_MS, loop.quit)
        loop.run()
        bus.signal_unsubscribe(sub)
        if 'code' not in answer:
            raise RuntimeError(f'{method}: no answer within {CALL_MS} ms')
        GLib.source_remove(timer)
        print(f'portal: {method} answered {answer["code"]}')
        if answer['code'] != 0:
            raise RuntimeError(f'{method}: refused (code {answer["code"]})')
        return answer['results']

    session = request('CreateSession', '(a{sv})', (),
                      {'session_handle_token': GLib.Variant('s', 'tolvanesession')})['session_handle']
    request('SelectDevices', '(oa{sv})', (session,),
            {'types': GLib.Variant('u', 1), 'persist_mode': GLib.Variant('u', 2)})
    started = request('Start', '(osa{sv})', (session, ''), {})
    print('portal: devices granted', started.get('devices'),
          'with a restore token' if 'restore_token' in started else 'without a restore token')
    result, fds = bus.call_with_unix_fd_list_sync(
        *desktop, rd, 'ConnectToEIS', GLib.Variant('(oa{sv})', (session, {})), None,
        Gio.DBusCallFlags.NONE, CALL_MS, None, None)
    fd = fds.get(result.unpack()[0])
    print('portal: ConnectToEIS gave descriptor', fd)
    return 0


def main(argv):
    commands = {'wait-name': wait_name, 'permit': permit, 'layout': layout, 'portal': portal}
    if len(argv) < 2 or argv[1] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        return commands[argv[1]](*argv[2:])
    except (GLib.Error, RuntimeError) as e:
        print(f'kde_desktop {argv[1]}: {e}', file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
