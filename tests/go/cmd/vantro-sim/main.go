// Command vantro-sim serves the vantro API simulator until it is killed or its standard
// input closes. It prints the API base URL, then the CA file path, one per line.
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"os"
	"os/signal"
	"strings"
	"syscall"

	"vantro.test/simulator"
)

type faultFlags []simulator.Fault

func (f *faultFlags) String() string { return fmt.Sprint(len(*f), " faults") }

func (f *faultFlags) Set(text string) error {
	fault, err := simulator.ParseFault(text)
	if err != nil {
		return err
	}
	*f = append(*f, fault)
	return nil
}

func main() {
	os.Exit(run())
}

func run() int {
	var cfg simulator.Config
	var faults faultFlags
	var catalogFile string
	var printCatalog, watchStdin, trace bool
	flag.StringVar(&cfg.Addr, "addr", "127.0.0.1:0", "address to listen on")
	flag.StringVar(&cfg.APIKey, "key", os.Getenv("VANTRO_SIM_API_KEY"),
		"API key the API paths require (default $VANTRO_SIM_API_KEY; required)")
	flag.StringVar(&cfg.ServiceCode, "service-code", simulator.DefaultServiceCode, "service code of the entity paths")
	flag.StringVar(&cfg.Environment, "environment", simulator.DefaultEnvironment, "environment name of the entity paths")
	flag.IntVar(&cfg.TaskPolls, "task-polls", 0, "task fetches a changing request needs (0: SUCCESS in the first reply)")
	flag.IntVar(&cfg.StartingGets, "starting-gets", 0, "reads that still show a new or started instance as Starting")
	flag.StringVar(&cfg.CAFile, "ca-file", "", "where to write the CA certificate (default: a temporary file)")
	flag.BoolVar(&cfg.PlainHTTP, "plain-http", false, "serve plain http:// instead of HTTPS")
	flag.StringVar(&catalogFile, "catalog", "", "JSON seed file replacing the default catalog")
	flag.BoolVar(&printCatalog, "print-catalog", false, "print the default catalog as JSON and exit")
	flag.BoolVar(&watchStdin, "watch-stdin", true, "exit when standard input closes (ignored when it is /dev/null)")
	flag.BoolVar(&trace, "trace", false, "write one line per API request (method, target, status) to standard error")
	flag.Var(&faults, "fault", "fault to inject, e.g. kind=fail-task,type=instances,op=create,once (repeatable)")
	flag.Parse()

	if printCatalog {
		out, _ := json.MarshalIndent(simulator.DefaultCatalog(cfg.ServiceCode, cfg.Environment), "", "  ")
		fmt.Println(string(out))
		return 0
	}
	if cfg.APIKey == "" {
		fmt.Fprintln(os.Stderr, "vantro-sim: give the API key with -key or VANTRO_SIM_API_KEY")
		return 2
	}
	if catalogFile != "" {
		c, err := simulator.LoadCatalog(catalogFile)
		if err != nil {
			fmt.Fprintln(os.Stderr, "vantro-sim:", err)
			return 1
		}
		cfg.Catalog = c
	}
	cfg.Faults = faults
	if trace {
		cfg.Trace = os.Stderr
	}
	s, err := simulator.Start(cfg)
	if err != nil {
		fmt.Fprintln(os.Stderr, "vantro-sim:", err)
		return 1
	}
	defer s.Close()
	fmt.Println(s.URL())
	fmt.Println(s.CAFile())

	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGINT, syscall.SIGTERM)
	stdinClosed := make(chan struct{})
	if watchStdin && !stdinIsDevNull() {
		go func() {
			io.Copy(io.Discard, os.Stdin)
			close(stdinClosed)
		}()
	}
	select {
	case sig := <-stop:
		fmt.Fprintln(os.Stderr, "vantro-sim: stopping on", strings.ToLower(sig.String()))
	case <-stdinClosed:
		fmt.Fprintln(os.Stderr, "vantro-sim: stopping, standard input closed")
	}
	return 0
}

// stdinIsDevNull tells whether standard input is /dev/null, as for a background job of a
// script; such an input is closed from the start and says nothing about when to stop.
func stdinIsDevNull() bool {
	in, err := os.Stdin.Stat()
	if err != nil {
		return false
	}
	null, err := os.Stat(os.DevNull)
	return err == nil && os.SameFile(in, null)
}
