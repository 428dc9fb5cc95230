"""The end of each build check: its findings on standard error, or one line saying all is well."""
import sys


def report(findings, all_well):
    """Prints each finding, or `all_well` when there is none; the check's exit status."""
    for finding in findings:
        print(finding, file=sys.stderr)
    if not findings:
        print(all_well)
    return 1 if findings else 0
