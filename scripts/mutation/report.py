"""The mutation run's table per module and its list of survivors."""

from collections import Counter

OUTCOMES = ["killed", "survived", "equivalent", "not built"]


def print_report(results, seconds):
    per_module = {}
    for result in results:
        per_module.setdefault(result["module"], Counter())[result["outcome"]] += 1
    width = max([len("module")] + [len(m) for m in per_module])
    print()
    print(f"{'module':<{width}}  mutants  " + "  ".join(f"{o:>10}" for o in OUTCOMES))
    total = Counter()
    for module, counts in sorted(per_module.items()):
        total.update(counts)
        print(f"{module:<{width}}  {sum(counts.values()):>7}  " +
              "  ".join(f"{counts[o]:>10}" for o in OUTCOMES))
    print(f"{'all':<{width}}  {sum(total.values()):>7}  " +
          "  ".join(f"{total[o]:>10}" for o in OUTCOMES))
    survivors = [r for r in results if r["outcome"] == "survived"]
    if survivors:
        print(f"\n{len(survivors)} survivor(s):")
        for r in survivors:
            before = " ".join(r["before"].split())
            after = " ".join(r["after"].split()) or "(deleted)"
            print(f"  {r['file']}:{r['line']} [{r['operator']}] {before}  ->  {after}")
    minutes, rest = divmod(int(seconds), 60)
    print(f"\n{sum(total.values())} mutants in {minutes} min {rest} s")
