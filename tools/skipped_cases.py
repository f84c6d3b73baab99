"""Lists the cases a ctest run skipped, each with the reason it gave, for tools/run-tests.sh.

    skipped_cases.py STAGE CTEST_OUTPUT LAST_TEST_LOG

CTEST_OUTPUT is what ctest printed (its list of the tests that did not run names the skipped ones);
LAST_TEST_LOG is the build's Testing/Temporary/LastTest.log, which holds each case's own output. A
GoogleTest case gives its reason after "file:line: Skipped"; a script case in a line "Skipped: ...".
Prints "==> STAGE: N cases skipped" (or "no case skipped") and a line per case.
"""
import re
import sys

NOT_RUN = re.compile(r"^\s*(\d+) - (.*) \((Skipped|Disabled)\)\s*$")
CASE_START = re.compile(r"^(\d+)/\d+ Testing: ")


def skipped_cases(ctest_output):
    cases, listing = [], False
    for line in ctest_output.splitlines():
        if line.startswith("The following tests did not run:"):
            listing = True
            continue
        if listing:
            match = NOT_RUN.match(line)
            if match:
                cases.append((match.group(1), match.group(2), match.group(3)))
            elif line.strip():
                listing = False
    return cases


def outputs_by_number(last_test_log):
    outputs, number = {}, None
    for line in last_test_log.splitlines():
        match = CASE_START.match(line)
        if match:
            number = match.group(1)
            outputs[number] = []
        elif number is not None:
            outputs[number].append(line)
    return outputs


def reason(output_lines):
    for index, line in enumerate(output_lines):
        if line.startswith("Skipped: "):
            return line[len("Skipped: "):].strip()
        if line.endswith(": Skipped"):
            message = []
            for following in output_lines[index + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                message.append(following.strip())
            return " ".join(part for part in message if part) or "no reason given"
    return "no reason given"


def main(stage, ctest_output_path, last_test_log_path):
    with open(ctest_output_path, errors="replace") as listing:
        cases = skipped_cases(listing.read())
    try:
        with open(last_test_log_path, errors="replace") as log:
            outputs = outputs_by_number(log.read())
    except FileNotFoundError:
        outputs = {}
    if not cases:
        print("==> %s: no case skipped" % stage)
    else:
        print("==> %s: %d case%s skipped" % (stage, len(cases), "" if len(cases) == 1 else "s"))
        for number, name, kind in cases:
            why = "disabled" if kind == "Disabled" else reason(outputs.get(number, []))
            print("    %s: %s" % (name.split("  # ")[0], why))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
