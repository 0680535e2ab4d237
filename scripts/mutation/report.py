"""The mutation run's tables per module and per operator, its list of
survivors, and the count of mutants a run would make."""

from collections import Counter

OUTCOMES = ["killed", "survived", "equivalent", "not built"]


def print_report(results, seconds):
    print_table("module", results)
    print_table("operator", results)
    survivors = [r for r in results if r["outcome"] == "survived"]
    if survivors:
        print(f"\n{len(survivors)} survivor(s):")
        for r in survivors:
            before = " ".join(r["before"].split())
            after = " ".join(r["after"].split()) or "(deleted)"
            print(f"  {r['file']}:{r['line']} [{r['operator']}] {before}  ->  {after}")
    minutes, rest = divmod(int(seconds), 60)
    print(f"\n{len(results)} mutants in {minutes} min {rest} s")


def print_table(key, results):
    """One row of outcomes per value of `key` ("module" or "operator")."""
    rows = {}
    for result in results:
        rows.setdefault(result[key], Counter())[result["outcome"]] += 1
    width = max([len(key)] + [len(name) for name in rows])
    print()
    print(f"{key:<{width}}  mutants  " + "  ".join(f"{o:>10}" for o in OUTCOMES))
    total = Counter()
    for name, counts in sorted(rows.items()):
        total.update(counts)
        print(f"{name:<{width}}  {sum(counts.values()):>7}  " +
              "  ".join(f"{counts[o]:>10}" for o in OUTCOMES))
    print(f"{'all':<{width}}  {sum(total.values()):>7}  " +
          "  ".join(f"{total[o]:>10}" for o in OUTCOMES))


def print_counts(mutants, operators):
    """How many mutants each operator makes, in all and per module."""
    counts = Counter((m.operator, m.module) for m in mutants)
    width = max(len(o) for o in operators)
    for operator in operators:
        modules = {module: n for (o, module), n in sorted(counts.items()) if o == operator}
        detail = ", ".join(f"{module} {n}" for module, n in modules.items())
        print(f"{operator:<{width}}  {sum(modules.values()):>5}  {detail}")
    print(f"{'all':<{width}}  {len(mutants):>5}")
