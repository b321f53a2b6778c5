#!/usr/bin/env python3
"""The benchmark tools of bench/: the median of processes (median.py) and the
document's figures (perf_doc.py), on small fixtures.

  perf_tools_test.py BENCH_DIR
"""
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1))
import icount  # noqa: E402
import median  # noqa: E402
import perf_doc  # noqa: E402


def figures(library=152, text=10448):
    """An icount run of two cases, one parser with a checked baseline."""
    calls = [("allocate_swid/1", "library", 0), ("allocate_swid/1", "plain", 0),
             ("parse_get_swid_msg/1", "library", 0), ("parse_get_swid_msg/1", "plain", 0),
             ("parse_get_swid_msg/1", "checked", 0)]
    return icount.measure(calls, [library, 144, 207, 185, 207], text)


def record(row, column, lib, base, target=1.05, asserted=True, note=""):
    return {"row": row, "column": column, "lib_ns": lib, "base_ns": base, "target": target,
            "asserted": asserted, "note": note}


def bench_results(ratios):
    """kelm_bench results of one row, its checked ratio in each process."""
    processes = [[record("parse_x/1", "lib/plain", 12.0, 10.0, 1.5, False),
                  record("parse_x/1", "lib/checked", r * 10.0, 10.0)] for r in ratios]
    return {"runs": len(ratios), "programs": {"kelm_bench": median.combine(processes)}}


def doc_of(fig, prose="", bench=None):
    """A document with every region, made from the figures given."""
    text = "# Performance\n\n" + prose + "\n"
    for name, source in (("icount-table", perf_doc.ICOUNT_RESULTS),
                         ("icount-targets", perf_doc.ICOUNT_RESULTS),
                         ("bench-table", perf_doc.BENCH_RESULTS)):
        text += perf_doc.BEGIN.format(name, source) + "old\n" + perf_doc.END.format(name) + "\n"
    return perf_doc.refresh(text, fig, bench)


class MedianOfProcesses(unittest.TestCase):
    def test_ratio_is_the_median_and_the_spread_its_extremes(self):
        # (ratios of the processes, median, lowest, highest, met 1.05)
        cases = [
            ([1.00, 1.20, 1.01, 0.99, 1.02], 1.01, 0.99, 1.20, True),   # one slow process
            ([1.06, 1.07, 1.04, 1.08, 1.06], 1.06, 1.04, 1.08, False),  # a real miss
            ([1.049, 1.05, 1.051, 1.05, 1.05], 1.05, 1.05, 1.05, True),  # judged as shown
        ]
        for ratios, mid, low, high, met in cases:
            with self.subTest(ratios=ratios):
                p = next(q for q in bench_results(ratios)["programs"]["kelm_bench"]
                         if q["column"] == "lib/checked")
                self.assertEqual((p["ratio"], p["low"], p["high"], p["met"], p["processes"]),
                                 (mid, low, high, met, len(ratios)))

    def test_columns_keep_the_order_of_their_rows(self):
        processes = [[record("a", "lib/plain", 1, 1), record("a", "C++/C", 1, 1),
                      record("b", "lib/plain", 1, 1), record("b", "lib/checked", 1, 1),
                      record("b", "C++/C", 1, 1)]] * 5
        head = median.table(median.combine(processes), 5)[0]
        self.assertLess(head.index("lib/plain"), head.index("lib/checked"))
        self.assertLess(head.index("lib/checked"), head.index("C++/C"))

    def test_a_shown_target_is_marked_apart_from_an_asserted_one(self):
        pairs = median.combine([[record("r", "lib/plain", 2.0, 1.0, 1.5, False),
                                 record("r", "lib/checked", 2.0, 1.0, 1.05, True)]] * 5)
        row = median.table(pairs, 5)[1]
        self.assertIn("2.00 (2.00-2.00) > 1.50 missed", row)
        self.assertIn("2.00 (2.00-2.00) !>1.05 MISSED", row)
        met = median.table(median.combine([[record("r", "lib/plain", 1.0, 1.0, 1.5, False)]] * 5), 5)[1]
        self.assertNotIn("missed", met.lower())

    def test_counted_instructions_are_shown_as_counts(self):
        # line_instructions.py's records: counts, the same in every process.
        pairs = median.combine([[record("printer", "instructions", 1383, 1776, 1.00)]] * 5)
        head, row = median.table(pairs, 5)[:2]
        self.assertIn("library Ir", head)
        self.assertIn(" 1383 ", row)
        self.assertIn("0.78 (0.78-0.78) <=1.00", row)
        self.assertEqual(median.program_name(["/usr/bin/python3", "bench/line_instructions.py", "--x"]),
                         "line_instructions.py")
        self.assertEqual(median.program_name(["build/kelm_bench", "--benchmark_repetitions=8"]), "kelm_bench")


class DocumentFigures(unittest.TestCase):
    def test_a_document_made_from_the_run_agrees_with_it(self):
        fig = figures()
        doc = doc_of(fig, f"The target is {icount.TEXT_TARGET:,} bytes; the build has 10448 bytes.")
        self.assertEqual(perf_doc.problems(doc, fig), [])
        self.assertIn("allocate_swid/1", doc)
        self.assertIn("`.text` 10,448 bytes", doc)

    def test_a_figure_that_differs_from_the_run_is_found(self):
        fig = figures()
        doc = doc_of(fig)
        # (what the document says, what the run gave)
        cases = [
            (doc.replace("   152  ", "   151  ", 1), fig),         # a count edited by hand
            (doc, figures(library=153)),                          # the code changed since
            (doc, figures(text=10464)),                           # another .text
            (doc.replace("worst 1.06", "worst 1.05"), fig),       # the targets' line
        ]
        for text, run in cases:
            with self.subTest(run=run["rows"][0]["library"], text=run["text"]):
                found = perf_doc.problems(text, run)
                self.assertTrue(any(p.startswith("region icount-") for p in found), found)

    def test_a_size_the_build_does_not_have_is_found_outside_the_regions(self):
        fig = figures()
        # (prose, stale sizes it names)
        cases = [
            (".text is 9,616 bytes (12 % less)", ["9,616 bytes"]),
            ("with the call referenced strongly it was 9376 B.", ["9376 B"]),
            (f"the build's 10,448 bytes against {icount.TEXT_TARGET:,} bytes", []),
            ("a block from malloc past 512 bytes, 393 KB at 65535", []),
        ]
        for prose, stale in cases:
            with self.subTest(prose=prose):
                found = perf_doc.problems(doc_of(fig, prose), fig)
                self.assertEqual(found, [f"names {s}, but the library's .text is 10,448 bytes "
                                         f"and its target {icount.TEXT_TARGET:,}" for s in stale])

    def test_the_bench_table_is_the_median_of_its_results(self):
        fig = figures()
        bench = bench_results([1.00, 1.02, 1.01, 0.98, 1.03])
        doc = doc_of(fig, bench=bench)
        self.assertIn("1.01 (0.98-1.03) <=1.05", doc)
        self.assertEqual(perf_doc.problems(doc, fig, bench), [])
        moved = bench_results([1.04, 1.06, 1.05, 1.07, 1.06])
        self.assertTrue(perf_doc.problems(doc, fig, moved))

    def test_a_document_without_a_region_is_refused(self):
        with self.assertRaises(perf_doc.DocError):
            perf_doc.refresh("# Performance\n\nno regions\n", figures())


if __name__ == "__main__":
    unittest.main()
