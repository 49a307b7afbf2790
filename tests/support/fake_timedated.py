'''A timedated for tests, on python-dbusmock

python-dbusmock's own timedated template, whose SetTime does nothing, with a
SetTime that answers as systemd's does: refused while automatic time
synchronisation is on, then as polkit decides. Parameters, besides the stock
template's ("NTP", "CanNTP", ...):

  "Answer": "allow" (default), "deny" (polkit refuses), "cancel" (the user
            dismissed the prompt), "challenge" (polkit wants to ask, with no
            agent to ask through), "noreply" (polkit's question went
            unanswered in its own time, which timedated passes on as NoReply)
            or "fail" (any other error)
  "DelaySeconds": how long the answer takes, as a user at a prompt would
  "CallLog": a file that gets one line "usec relative interactive" per call
'''

import time

import dbus
from dbusmock.templates import timedated

BUS_NAME = timedated.BUS_NAME
MAIN_OBJ = timedated.MAIN_OBJ
MAIN_IFACE = timedated.MAIN_IFACE
SYSTEM_BUS = True

REFUSALS = {
    'deny': ('org.freedesktop.DBus.Error.AccessDenied', 'Access denied'),
    'cancel': ('org.freedesktop.PolicyKit1.Error.Cancelled', 'Authentication was cancelled'),
    'challenge': ('org.freedesktop.DBus.Error.InteractiveAuthorizationRequired',
                  'Interactive authentication required.'),
    'noreply': ('org.freedesktop.DBus.Error.NoReply', 'Connection timed out'),
    'fail': ('org.freedesktop.DBus.Error.Failed', 'Failed to set time'),
}


def load(mock, parameters):
    timedated.load(mock, parameters)
    answer = parameters.get('Answer', 'allow')
    delay = float(parameters.get('DelaySeconds', 0))
    call_log = parameters.get('CallLog')

    def set_time(self, usec, relative, interactive):
        if call_log:
            with open(call_log, 'a', encoding='ascii') as log:
                log.write(f'{int(usec)} {int(bool(relative))} {int(bool(interactive))}\n')
        time.sleep(delay)
        if self.Get(MAIN_IFACE, 'NTP'):
            raise dbus.exceptions.DBusException(
                'Automatic time synchronization is enabled',
                name='org.freedesktop.timedate1.AutomaticTimeSyncEnabled')
        if answer in REFUSALS:
            name, text = REFUSALS[answer]
            raise dbus.exceptions.DBusException(text, name=name)

    mock.AddMethod(MAIN_IFACE, 'SetTime', 'xbb', '', set_time)
