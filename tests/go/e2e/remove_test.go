package e2e

import (
	"os"
	"path/filepath"
	"strings"
	"testing"

	"vantro.test/simulator"
)

// copyDir copies a machine's directory (flat: config.json and the key files).
func copyDir(t *testing.T, from, to string) {
	t.Helper()
	entries, err := os.ReadDir(from)
	if err != nil {
		t.Fatal(err)
	}
	if err := os.MkdirAll(to, 0o700); err != nil {
		t.Fatal(err)
	}
	for _, e := range entries {
		data, err := os.ReadFile(filepath.Join(from, e.Name()))
		if err != nil {
			t.Fatal(err)
		}
		if err := os.WriteFile(filepath.Join(to, e.Name()), data, 0o600); err != nil {
			t.Fatal(err)
		}
	}
}

func TestRmOfAMachineWhoseAddressAndInstanceAreGone(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	w.mustRun(w.createArgs("m1")...)
	rec := w.record("m1")
	w.sim.RemoveEntity("publicipaddresses", rec.PublicIpId)
	w.sim.RemoveEntity("instances", rec.Id)

	r := w.mustRun("rm", "-y", "m1")
	for _, line := range []string{
		"Releasing public ip address...",
		"Public IP was not found, assuming it was already deleted...",
		"Instance was not found, assuming it was already deleted...",
	} {
		if !r.driverSaid(line) {
			t.Errorf("rm: the driver did not say %q:\n%v", line, r)
		}
	}
	if w.stored("m1") {
		t.Error("the machine is still stored")
	}
}

// A second rm of the same record sends both requests again and, with both answered 404,
// succeeds.
func TestSecondRm(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{})
	w.mustRun(w.createArgs("m1", "--vantro-additional-disk-offering", simulator.DiskFixedID)...)
	rec := w.record("m1")
	dir := filepath.Join(w.store, "machines", "m1")
	saved := filepath.Join(t.TempDir(), "m1")
	copyDir(t, dir, saved)

	first := w.mustRun("rm", "-y", "m1")
	if first.driverSaid("was not found") {
		t.Errorf("the first rm found something already gone:\n%v", first)
	}
	copyDir(t, saved, dir)
	w.sim.ResetLog()
	second := w.mustRun("rm", "-y", "m1")
	for _, line := range []string{
		"Public IP was not found, assuming it was already deleted...",
		"Instance was not found, assuming it was already deleted...",
	} {
		if !second.driverSaid(line) {
			t.Errorf("second rm: the driver did not say %q:\n%v", line, second)
		}
	}
	if n := len(w.requestsTo("DELETE", w.entityPath("publicipaddresses/"+rec.PublicIpId))); n != 1 {
		t.Errorf("second rm sent %d release requests, want 1", n)
	}
	dels := w.requestsTo("DELETE", w.entityPath("instances/"+rec.Id))
	if len(dels) != 1 || !strings.Contains(dels[0].Body, `"volumeIdsToDelete":["`+rec.AdditionalVolumeId+`"]`) ||
		!strings.Contains(dels[0].Body, `"purgeImmediately":true`) {
		t.Errorf("second rm's destroy requests: %+v", dels)
	}
}

// What rm does when the cloud refuses: only an API error reply with status 404 counts as
// already gone; anything else fails rm and keeps the machine.
func TestRmFailures(t *testing.T) {
	t.Parallel()
	cases := []struct {
		name      string
		fault     simulator.Fault
		want      string
		destroyed bool // the destroy request was sent
	}{
		{"release refused 500", simulator.Fault{Kind: simulator.FaultError, EntityType: "publicipaddresses", Operation: "delete", Status: 500},
			"[ERROR] Received HTTP status code 500\n", false},
		{"release refused 403", simulator.Fault{Kind: simulator.FaultError, EntityType: "publicipaddresses", Operation: "delete", Status: 403},
			"[ERROR] Received HTTP status code 403\n", false},
		{"release task failed", simulator.Fault{Kind: simulator.FaultFailTask, EntityType: "publicipaddresses", Operation: "delete"},
			"", false},
		{"destroy answered by an HTML 404", simulator.Fault{Kind: simulator.FaultHTML404, EntityType: "instances", Operation: "delete"},
			"Unexpected. Received status 404 Not Found but no errors in response body", true},
		{"destroy task failed", simulator.Fault{Kind: simulator.FaultFailTask, EntityType: "instances", Operation: "delete"},
			"", true},
	}
	for _, c := range cases {
		c := c
		t.Run(c.name, func(t *testing.T) {
			t.Parallel()
			w := newWorld(t, simulator.Config{})
			w.mustRun(w.createArgs("m1")...)
			rec := w.record("m1")
			if err := w.sim.AddFault(c.fault); err != nil {
				t.Fatal(err)
			}
			r := w.run("rm", "-y", "m1")
			prefix := `Error removing host "m1": `
			if r.err == nil || !strings.HasPrefix(r.err.Error(), prefix+c.want) {
				t.Fatalf("rm:\n%v\nwant the error to begin %q", r, prefix+c.want)
			}
			if r.driverSaid("was not found") {
				t.Errorf("a failure counted as already gone:\n%v", r)
			}
			if n := len(w.requestsTo("DELETE", w.entityPath("instances/"+rec.Id))); (n == 1) != c.destroyed {
				t.Errorf("%d destroy requests, want sent = %v", n, c.destroyed)
			}
			if !w.stored("m1") {
				t.Error("a failed rm removed the local machine")
			}
		})
	}
}
