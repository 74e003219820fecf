'''org.freedesktop.ScreenSaver at /ScreenSaver

As KDE's screen locker serves it (Active while the screen is locked; SetActive answers whether
it did), or with the parameter {"inhibit_only": true} as gnome-settings-daemon serves it on
GNOME: for idle inhibition only, its GetActive answers NotSupported.
'''
BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False

NOT_SUPPORTED = '''raise dbus.exceptions.DBusException(
    "Only idle inhibition is served here",
    name="org.freedesktop.DBus.Error.NotSupported")'''


def load(mock, parameters):
    inhibit_only = parameters.get('inhibit_only', False)
    mock.AddMethods(MAIN_IFACE, [
        ('GetActive', '', 'b', NOT_SUPPORTED if inhibit_only else 'ret = self.is_active'),
        ('SetActive', 'b', 'b', NOT_SUPPORTED if inhibit_only else
         'self.is_active = args[0]; self.EmitSignal("", "ActiveChanged", "b", [args[0]]); ret = True'),
        ('Inhibit', 'ss', 'u', 'ret = 1'),
        ('UnInhibit', 'u', '', ''),
    ])
    mock.is_active = False
