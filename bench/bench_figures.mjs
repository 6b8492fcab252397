// The verdict of a page benchmark, the same lines as bench/bench_figures.h prints:
//
//   <figure>: <measured> <unit> (anchor: <what, with its own figure>; budget <= <b> <unit>)  ok|MISSED
//   <figure>: not measured (<why>)  NOT MEASURED
//
// and the exit code: 0 when every judged figure was within its budget, 1 when one
// missed, 2 when none missed but one could not be measured.
export const EXIT_WITHIN = 0;
export const EXIT_MISSED = 1;
export const EXIT_NOT_MEASURED = 2;

const g = (value) => Number(value.toPrecision(4)).toString();
export const figureText = (value, unit) => `${g(value)} ${unit}`;

export class Verdicts {
  missed = false;
  unmeasured = false;

  atMost(figure, value, unit, anchor, budget) {
    if (!Number.isFinite(value) || value < 0) return this.notMeasured(figure, 'no figure came out');
    const within = value <= budget;
    this.missed ||= !within;
    console.log(`${figure}: ${g(value)} ${unit} (anchor: ${anchor}; budget <= ${g(budget)} ${unit})  ${within ? 'ok' : 'MISSED'}`);
    return within;
  }

  // ours / anchorValue within budget; not measured when either is not positive.
  ratioAtMost(figure, ours, anchorValue, anchor, budget) {
    if (!(ours > 0) || !(anchorValue > 0))
      return this.notMeasured(figure, anchorValue > 0 ? 'ours measured nothing' : 'the anchor measured nothing');
    return this.atMost(figure, ours / anchorValue, 'x', anchor, budget);
  }

  notMeasured(figure, why) {
    this.unmeasured = true;
    console.log(`${figure}: not measured (${why})  NOT MEASURED`);
    return false;
  }

  exitCode() {
    return this.missed ? EXIT_MISSED : this.unmeasured ? EXIT_NOT_MEASURED : EXIT_WITHIN;
  }
}

// Runs a page benchmark's `main(verdicts)` and ends the process with the verdict; a
// failure to measure (Playwright or Chromium missing, a page that did not load) ends
// it with code 2.
export function runPageBenchmark(figure, main) {
  const verdicts = new Verdicts();
  main(verdicts).then(() => process.exit(verdicts.exitCode()), (e) => {
    verdicts.notMeasured(figure, String(e && e.message ? e.message : e).split('\n')[0]);
    if (e && e.stack) console.error(e.stack);
    process.exit(verdicts.exitCode());
  });
}
