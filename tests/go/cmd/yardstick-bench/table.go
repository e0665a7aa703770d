package main

import (
	"fmt"
	"io"
	"sort"
	"text/tabwriter"
	"time"
)

// median of the samples; for an even count, the mean of the two in the middle.
func median(xs []float64) float64 {
	if len(xs) == 0 {
		return 0
	}
	s := append([]float64(nil), xs...)
	sort.Float64s(s)
	n := len(s)
	if n%2 == 1 {
		return s[n/2]
	}
	return (s[n/2-1] + s[n/2]) / 2
}

func msOf(ds []time.Duration) []float64 {
	xs := make([]float64, len(ds))
	for i, d := range ds {
		xs[i] = float64(d) / float64(time.Millisecond)
	}
	return xs
}

// goal is a bound on a ratio C++/Go: at most Max, or at least Min when Min is set.
type goal struct {
	Max, Min float64
}

func (g goal) String() string {
	if g.Min > 0 {
		return fmt.Sprintf(">= %g", g.Min)
	}
	return fmt.Sprintf("<= %g", g.Max)
}

func (g goal) met(ratio float64) bool {
	if g.Min > 0 {
		return ratio >= g.Min
	}
	return ratio <= g.Max
}

// row is one line of the ratio table: the two medians, their ratio and the goal.
type row struct {
	what     string
	cpp, gov float64
	unit     string
	goal     goal
}

func (r row) ratio() float64 {
	if r.gov == 0 {
		return 0
	}
	return r.cpp / r.gov
}

func format(v float64, unit string) string {
	switch unit {
	case "ms":
		return fmt.Sprintf("%.1f ms", v)
	default:
		return fmt.Sprintf("%.0f %s", v, unit)
	}
}

// writeRatios prints the table and gives how many rows met their goal.
func writeRatios(w io.Writer, rows []row) int {
	tw := tabwriter.NewWriter(w, 0, 8, 2, ' ', 0)
	fmt.Fprintln(tw, "measure\tC++\tGo\tC++/Go\tgoal\t")
	met := 0
	for _, r := range rows {
		verdict := "not met"
		if r.gov > 0 && r.goal.met(r.ratio()) {
			verdict = "met"
			met++
		}
		fmt.Fprintf(tw, "%s\t%s\t%s\t%.2f\t%s\t%s\n", r.what, format(r.cpp, r.unit),
			format(r.gov, r.unit), r.ratio(), r.goal, verdict)
	}
	tw.Flush()
	return met
}
