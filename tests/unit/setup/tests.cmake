# The setup program's rules over command lines, folders and paths. The install, upgrade,
# uninstall and wizard runs live in tests/setup (a private Wine prefix of their own).
