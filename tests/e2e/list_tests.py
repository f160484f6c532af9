"""Lists the end-to-end tests of the given modules, one "module.Class.test" per line, as
unittest finds them. CMake registers one ctest entry per line, so a test added to a module
runs without being listed anywhere else."""

import sys
import unittest


def test_ids(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from test_ids(item)
        else:
            yield item.id()


def main(modules):
    loader = unittest.defaultTestLoader
    for module in modules:
        ids = list(test_ids(loader.loadTestsFromName(module)))
        if loader.errors:
            sys.exit("%s could not be loaded:\n%s" % (module, "\n".join(loader.errors)))
        if not ids:
            sys.exit("no tests in %s" % module)
        for test_id in ids:
            print(test_id)


if __name__ == "__main__":
    main(sys.argv[1:])
