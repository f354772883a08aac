"""python3 -m unittest for the Wine suites (the same arguments), with one allowance.

Under a loaded Wine a child process now and then fails to start: CreateProcessW returns
false with "Internal error.", in tests that pass when run alone, and the program then says
so ("failed to launch screen clipping: Internal error."). A test that failed with that text
is run once more and named either way; any other failure, and a second failure of the same
test, fails the run as it stands.
"""

import sys
import unittest

WINE_START_FAILURE = "Internal error."


def started_nothing(failure):
    test, trace = failure
    # A class's or module's set-up that failed is not a test that can be run again alone.
    return WINE_START_FAILURE in trace and isinstance(test, unittest.TestCase)


def main():
    first = unittest.main(module=None, argv=[sys.argv[0], *sys.argv[1:]], exit=False).result
    troubles = first.failures + first.errors
    again = [test for test, trace in troubles if started_nothing((test, trace))]
    if not troubles or len(again) < len(troubles):
        return 0 if first.wasSuccessful() else 1
    names = [test.id() for test in again]
    print(f"\nrun once more, as Wine did not start a child process: {', '.join(names)}",
          file=sys.stderr)
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    second = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if second.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
