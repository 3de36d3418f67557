# The programs a user gets, one line each: the Debian package installs them
# (cmake/Install.cmake), and the Windows folder and its installer carry them
# (cmake/WindowsFolder.cmake), each with its icon and version resource.
#
# A window program has a menu entry, packaging/<name in lower case>.desktop,
# and its picture, packaging/icons/<name in lower case>.svg. On Windows it
# gets a Start-menu entry named as the entry's Name, with the arguments of
# its Exec, and the picture as its icon.
set(DAQ_INSTALLED_PROGRAMS Scrivane Quenmore Pellotan scrivane-cli scrivane-view)

# A program without a menu entry: what Windows shows as its description, and
# the picture of its icon (packaging/icons/<name>.svg).
set(DAQ_DESCRIPTION_scrivane-cli "A/D logger's command-line companion")
set(DAQ_ICON_scrivane-cli scrivane)

# A program that opens files given on its command line: on Windows it is
# offered under "Open with" for files of these endings (without becoming
# their default program).
set(DAQ_OPENS_scrivane-view .bin .csv)

# Who makes the programs, in their version resources and in the Windows list
# of installed programs.
set(DAQ_PUBLISHER "The DAQ tools developers" CACHE STRING "The programs' publisher")
set(DAQ_COPYRIGHT "Copyright 2026 The DAQ tools developers")
