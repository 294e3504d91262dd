"""Read by the window benches' summaries: the figures each round of alternate_runs.sh left, one line per round."""
import json


def figures_of_rounds(out, rounds, name, describe, pick=lambda figures: figures):
    """Each side's figures from <out>/<side>-<r>/<name> (`pick` takes the part wanted), printing each round as
    `describe` writes it; a round without figures is named and left out."""
    seen = {"base": [], "new": []}
    for r in range(1, rounds + 1):
        for side in ("base", "new"):
            try:
                with open(f"{out}/{side}-{r}/{name}") as file:
                    figures = pick(json.load(file))
            except (OSError, KeyError, ValueError):
                print(f"run {r} {side}: no figures (see the test's log)")
                continue
            seen[side].append(figures)
            print(f"run {r} {side:4}: {describe(figures)}")
    return seen
