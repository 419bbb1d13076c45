'''A stand-in file manager for the desktop tests (a python-dbusmock template):
org.freedesktop.FileManager1, whose call log keeps the items it was asked to show.'''

BUS_NAME = 'org.freedesktop.FileManager1'
MAIN_OBJ = '/org/freedesktop/FileManager1'
MAIN_IFACE = 'org.freedesktop.FileManager1'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('ShowFolders', 'ass', '', ''),
        ('ShowItems', 'ass', '', ''),
        ('ShowItemProperties', 'ass', '', ''),
    ])
