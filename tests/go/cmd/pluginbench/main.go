// Command pluginbench measures the built driver as the host sees it: time from exec to the
// address line, peak resident memory of an idle plugin, and GetVersion round trips per second
// on one connection.
//
//	go run ./cmd/pluginbench -driver build/docker-machine-driver-vantro
package main

import (
	"bufio"
	"flag"
	"fmt"
	"log"
	"os"
	"sort"
	"strings"
	"sync"
	"time"

	"vantro.test/pluginpeer"
)

func main() {
	bin := flag.String("driver", "", "the driver binary")
	starts := flag.Int("starts", 30, "process starts to time")
	window := flag.Duration("duration", 3*time.Second, "how long to run the round-trip loops")
	flag.Parse()
	if *bin == "" {
		log.Fatal("-driver is required")
	}

	// Time from exec to the address line.
	var times []time.Duration
	for i := 0; i < *starts; i++ {
		began := time.Now()
		p, err := pluginpeer.Launch(pluginpeer.Options{Binary: *bin})
		if err != nil {
			log.Fatal(err)
		}
		times = append(times, time.Since(began))
		p.Kill()
	}
	sort.Slice(times, func(i, j int) bool { return times[i] < times[j] })
	fmt.Printf("exec to address line: median %v, min %v, max %v (%d starts)\n",
		times[len(times)/2].Round(time.Microsecond), times[0].Round(time.Microsecond),
		times[len(times)-1].Round(time.Microsecond), len(times))

	p, err := pluginpeer.Start(pluginpeer.Options{Binary: *bin})
	if err != nil {
		log.Fatal(err)
	}
	defer p.Kill()
	p.StartHeartbeat(2 * time.Second)

	// Peak RSS after start-up and one GetVersion, idle for a second.
	time.Sleep(time.Second)
	fmt.Printf("idle plugin: peak RSS %s\n", status(p.PID(), "VmHWM"))

	// Sequential round trips: one call at a time, as the host makes them.
	n := 0
	began := time.Now()
	for time.Since(began) < *window {
		if _, err := p.GetVersion(); err != nil {
			log.Fatal(err)
		}
		n++
	}
	elapsed := time.Since(began)
	fmt.Printf("GetVersion, one at a time on one connection: %.0f round trips/s (%d in %v)\n",
		float64(n)/elapsed.Seconds(), n, elapsed.Round(time.Millisecond))

	// Sixteen callers sharing the connection, as heartbeats and a long call would.
	var wg sync.WaitGroup
	var mu sync.Mutex
	total := 0
	began = time.Now()
	for w := 0; w < 16; w++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			k := 0
			for time.Since(began) < *window {
				var v int
				if err := p.Client().Call(p.Service+".GetVersion", struct{}{}, &v); err != nil {
					log.Fatal(err)
				}
				k++
			}
			mu.Lock()
			total += k
			mu.Unlock()
		}()
	}
	wg.Wait()
	elapsed = time.Since(began)
	fmt.Printf("GetVersion, 16 callers on one connection: %.0f round trips/s\n",
		float64(total)/elapsed.Seconds())
	fmt.Printf("after the runs: peak RSS %s, threads %s\n", status(p.PID(), "VmHWM"),
		status(p.PID(), "Threads"))
	if code, err := p.Close(); err != nil || code != 0 {
		log.Fatalf("close: %d %v", code, err)
	}
}

// status reads one field of /proc/PID/status.
func status(pid int, field string) string {
	f, err := os.Open(fmt.Sprintf("/proc/%d/status", pid))
	if err != nil {
		return "?"
	}
	defer f.Close()
	sc := bufio.NewScanner(f)
	for sc.Scan() {
		if strings.HasPrefix(sc.Text(), field+":") {
			return strings.TrimSpace(strings.TrimPrefix(sc.Text(), field+":"))
		}
	}
	return "?"
}
