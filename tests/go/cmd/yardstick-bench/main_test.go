package main

import (
	"strings"
	"testing"

	"vantro.test/simulator"
)

func TestMedian(t *testing.T) {
	for _, c := range []struct {
		in   []float64
		want float64
	}{
		{nil, 0},
		{[]float64{3}, 3},
		{[]float64{9, 1, 5}, 5},
		{[]float64{4, 1, 3, 2}, 2.5},
	} {
		if got := median(c.in); got != c.want {
			t.Errorf("median(%v) = %v, want %v", c.in, got, c.want)
		}
	}
}

func TestRatioVerdicts(t *testing.T) {
	rows := []row{
		{what: "a", cpp: 10, gov: 20, unit: "ms", goal: goal{Max: 0.5}},     // 0.50: met, bound included
		{what: "b", cpp: 11, gov: 20, unit: "ms", goal: goal{Max: 0.5}},     // 0.55: not met
		{what: "c", cpp: 3000, gov: 2000, unit: "/s", goal: goal{Min: 1.5}}, // 1.50: met
		{what: "d", cpp: 2900, gov: 2000, unit: "/s", goal: goal{Min: 1.5}}, // 1.45: not met
		{what: "e", cpp: 1, gov: 0, unit: "ms", goal: goal{Max: 0.5}},       // nothing to compare with
	}
	var b strings.Builder
	if n := writeRatios(&b, rows); n != 2 {
		t.Errorf("%d rows met their goal, want 2:\n%s", n, b.String())
	}
	lines := strings.Split(strings.TrimSpace(b.String()), "\n")
	want := []string{"met", "not met", "met", "not met", "not met"}
	for i, w := range want {
		l := lines[i+1]
		if !strings.HasSuffix(l, " "+w) || (w == "met" && strings.HasSuffix(l, "not met")) {
			t.Errorf("row %d: %q, want it to end in %q", i, l, w)
		}
	}
	if !strings.Contains(lines[3], "1.50") || !strings.Contains(lines[3], ">= 1.5") {
		t.Errorf("row c: %q", lines[3])
	}
}

func TestDescribe(t *testing.T) {
	got := describe([]simulator.Request{
		{Method: "POST", Target: "/v1/services/c/e/portforwardingrules?",
			Body: `{"privateIpId":"0a1b2c3d-0000-4000-8000-00000000000f","privatePortStart":"22","nested":{"x":[1,{"y":2}]},"protocol":"TCP"}`},
		{Method: "GET", Target: "/v1/services/c/e/instances/0a1b2c3d-0000-4000-8000-00000000000f?"},
		{Method: "POST", Target: "/v1/services/c/e/instances/0a1b2c3d-0000-4000-8000-00000000000f?operation=stop", Body: ""},
		{Method: "DELETE", Target: "/v1/x?", Body: "[1,2]"},
	})
	want := []string{
		"POST /v1/services/c/e/portforwardingrules? {privateIpId,privatePortStart,nested,protocol}",
		"GET /v1/services/c/e/instances/ID?",
		"POST /v1/services/c/e/instances/ID?operation=stop",
		"DELETE /v1/x?",
	}
	if strings.Join(got, "\n") != strings.Join(want, "\n") {
		t.Errorf("describe gave\n%s\nwant\n%s", strings.Join(got, "\n"), strings.Join(want, "\n"))
	}
}
