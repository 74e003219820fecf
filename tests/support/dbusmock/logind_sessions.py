'''logind with the sessions its parameters name, there from its first answer on

python-dbusmock's logind template has no session until Mock.AddSession is called, so a logind
mock that is started again would answer for a while with none. This one adds them before it
answers anything, and its GetSession fails for a session it does not know, as logind's does.
Parameters (JSON): {"sessions": [{"id": "auto", "active": true, "locked": false}, ...]}.
'''
# pylint: disable=wildcard-import,unused-wildcard-import
from dbusmock.templates.logind import *  # noqa: F401,F403 (the template's D-Bus methods)
import dbus
from dbusmock import mockobject
from dbusmock.templates import logind as stock

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
MAIN_IFACE = stock.MAIN_IFACE
SYSTEM_BUS = True


def load(mock, parameters):
    stock.load(mock, parameters)
    mock.AddMethod(MAIN_IFACE, 'GetSession', 's', 'o', '''
path = "/org/freedesktop/login1/session/" + args[0]
if path not in objects:
    if args[0] == "auto":
        raise dbus.exceptions.DBusException(
            "Caller does not belong to any known session",
            name="org.freedesktop.login1.NoSessionForPID")
    raise dbus.exceptions.DBusException(
        "No session '%s' known" % args[0], name="org.freedesktop.login1.NoSuchSession")
ret = path
''')
    for session in parameters.get('sessions', []):
        path = mock.AddSession(session['id'], 'seat0', 1000, 'tolvane', session.get('active', True))
        if session.get('locked', False):
            mockobject.objects[path].Set('org.freedesktop.login1.Session', 'LockedHint', dbus.Boolean(True))
