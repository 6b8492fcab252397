"""The verdict of a benchmark script, the same lines as bench/bench_figures.h prints:

    <figure>: <measured> <unit> (anchor: <what, with its own figure>; budget <= <b> <unit>)  ok|MISSED
    <figure>: not measured (<why>)  NOT MEASURED

and the exit code: 0 when every judged figure was within its budget, 1 when one
missed, 2 when none missed but one could not be measured.
"""
import math
import subprocess
import sys

EXIT_WITHIN, EXIT_MISSED, EXIT_NOT_MEASURED = 0, 1, 2


def figure_text(value, unit):
    return f"{value:.4g} {unit}"


class Verdicts:
    def __init__(self):
        self.missed = False
        self.unmeasured = False

    def at_most(self, figure, value, unit, anchor, budget):
        return self._judge(figure, value, unit, anchor, budget, "<=", value is not None and value <= budget)

    def at_least(self, figure, value, unit, anchor, budget):
        return self._judge(figure, value, unit, anchor, budget, ">=", value is not None and value >= budget)

    def ratio_at_most(self, figure, ours, anchor_value, anchor, budget):
        """ours / anchor_value within budget; not measured when either is not positive."""
        if not ours or ours <= 0 or not anchor_value or anchor_value <= 0:
            self.not_measured(figure, "the anchor measured nothing" if not anchor_value or anchor_value <= 0
                              else "ours measured nothing")
            return False
        return self.at_most(figure, ours / anchor_value, "x", anchor, budget)

    def not_measured(self, figure, why):
        self.unmeasured = True
        print(f"{figure}: not measured ({why})  NOT MEASURED", flush=True)

    def exit_code(self):
        return EXIT_MISSED if self.missed else EXIT_NOT_MEASURED if self.unmeasured else EXIT_WITHIN

    def _judge(self, figure, value, unit, anchor, budget, relation, within):
        if value is None or not math.isfinite(value) or value < 0:
            self.not_measured(figure, "no figure came out")
            return False
        self.missed = self.missed or not within
        print(f"{figure}: {value:.4g} {unit} (anchor: {anchor}; budget {relation} {budget:.4g} {unit})  "
              f"{'ok' if within else 'MISSED'}", flush=True)
        return within


def not_measured_exit(figure, why):
    """Says why nothing could be measured and ends the script with code 2."""
    verdicts = Verdicts()
    verdicts.not_measured(figure, why)
    sys.exit(verdicts.exit_code())


def run_benchmark(main, figure):
    """Runs a benchmark script's main and ends with its code. A program that could not
    be started or answered with a failure measured nothing: that ends with code 2, like
    any figure that could not be measured, never with the 1 of a missed budget."""
    try:
        code = main()
    except (OSError, subprocess.SubprocessError) as error:
        not_measured_exit(figure, f"a program did not run: {error}")
    sys.exit(code)
