"""How the checking scripts report: a FAIL line for each problem, or one ok line; the
exit status is 1 when there was a problem."""


def report(problems, ok):
    for problem in problems:
        print(f"FAIL {problem}")
    if not problems:
        print(f"ok   {ok}")
    return 1 if problems else 0
