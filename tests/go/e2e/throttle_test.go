package e2e

import (
	"fmt"
	"strings"
	"sync"
	"testing"

	"vantro.test/simulator"
)

// A CI autoscaler starts many machines at once and the API throttles some of their requests:
// with every third request of each connection answered 429, all twenty creates still succeed,
// each throttled request tried again as the debug lines say.
func TestTwentyCreatesAtOnceThroughThrottling(t *testing.T) {
	t.Parallel()
	w := newWorld(t, simulator.Config{
		TaskPolls: 1,
		Faults:    []simulator.Fault{{Kind: simulator.FaultError, Status: 429, Every: 3}},
	})
	const machines = 20
	results := make([]result, machines)
	var wg sync.WaitGroup
	for i := 0; i < machines; i++ {
		wg.Add(1)
		go func(i int) {
			defer wg.Done()
			results[i] = w.create(fmt.Sprintf("m%02d", i))
		}(i)
	}
	wg.Wait()
	retried := 0
	for i, r := range results {
		if r.err != nil {
			t.Errorf("create m%02d:\n%v", i, r)
		}
		for _, l := range r.driver {
			if strings.Contains(l, "Retrying ") && strings.Contains(l, "429") {
				retried++
			}
		}
	}
	if hits := w.sim.Faults()[0].Hits; hits == 0 || retried < hits/2 {
		t.Errorf("the API throttled %d requests and the driver said it retried %d", hits, retried)
	}
	if got := len(w.sim.Entities("instances")); got != machines {
		t.Errorf("%d instances, want %d", got, machines)
	}
}
