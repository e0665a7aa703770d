// vantro-host is a small Docker Machine-like host for trying the vantro driver by hand and in
// the demo: vantro-host [-s STORE] [-D] create -d vantro [flags] NAME, ls, status, rm, ...
package main

import (
	"errors"
	"flag"
	"fmt"
	"os"
	"path/filepath"

	"vantro.test/host"
)

func main() {
	fs := flag.NewFlagSet("vantro-host", flag.ContinueOnError)
	fs.Usage = func() { fmt.Fprint(os.Stderr, host.Usage) }
	store := defaultStore()
	fs.StringVar(&store, "storage-path", store, "store directory (env MACHINE_STORAGE_PATH)")
	fs.StringVar(&store, "s", store, "store directory (short form)")
	debug := fs.Bool("debug", os.Getenv("MACHINE_DEBUG") != "", "show the driver's debug lines")
	fs.BoolVar(debug, "D", *debug, "show the driver's debug lines (short form)")
	binary := fs.String("driver-binary", os.Getenv("VANTRO_DRIVER_BINARY"),
		"driver executable (env VANTRO_DRIVER_BINARY; default: docker-machine-driver-NAME on PATH)")
	if err := fs.Parse(os.Args[1:]); err != nil {
		if errors.Is(err, flag.ErrHelp) {
			os.Exit(0)
		}
		os.Exit(2)
	}
	h := &host.Host{Store: host.Store{Path: store}, DriverBinary: *binary, Debug: *debug}
	if err := h.Run(fs.Args()); err != nil {
		if errors.Is(err, flag.ErrHelp) {
			os.Exit(0)
		}
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}

// defaultStore is MACHINE_STORAGE_PATH, else the host's usual place in the home directory.
func defaultStore() string {
	if s := os.Getenv("MACHINE_STORAGE_PATH"); s != "" {
		return s
	}
	home, err := os.UserHomeDir()
	if err != nil {
		return ".docker/machine"
	}
	return filepath.Join(home, ".docker", "machine")
}
