// Command plugindemo starts the driver the way Docker Machine does and makes the host's
// start-up calls for a new machine, printing what the host learns at each step.
//
//	go run ./cmd/plugindemo -driver build/docker-machine-driver-vantro
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"log"
	"os"
	"path/filepath"
	"time"

	"vantro.test/mcnflag"
	"vantro.test/pluginpeer"
)

func main() {
	bin := flag.String("driver", "", "the driver binary")
	name := flag.String("name", "demo-machine", "the machine's name")
	flag.Parse()
	if *bin == "" {
		log.Fatal("-driver is required")
	}
	store, err := os.MkdirTemp("", "vantro-demo-store-")
	if err != nil {
		log.Fatal(err)
	}
	defer os.RemoveAll(store)

	step := func(format string, args ...interface{}) { fmt.Printf("-> "+format+"\n", args...) }
	p, err := pluginpeer.Start(pluginpeer.Options{
		Binary: *bin,
		Relay: func(stream, line string) {
			fmt.Printf("   (driver %s) %s\n", stream, line)
		},
	})
	if err != nil {
		log.Fatal(err)
	}
	defer p.Kill()
	p.StartHeartbeat(5 * time.Second)
	step("started %s: it listens on %s", filepath.Base(*bin), p.Addr)
	version, err := p.GetVersion()
	check(err)
	step("GetVersion: plugin API version %d, service %q", version, p.Service)

	name0, err := p.String("DriverName")
	check(err)
	step("DriverName: %q", name0)

	flags, err := p.GetCreateFlags()
	check(err)
	step("GetCreateFlags: %d create options", len(flags))
	for _, f := range flags {
		switch f := f.(type) {
		case *mcnflag.StringFlag:
			fmt.Printf("   --%-34s %-34s [$%s] default %q\n", f.Name, f.Usage, f.EnvVar, f.Value)
		case *mcnflag.BoolFlag:
			fmt.Printf("   --%-34s %-34s [$%s] (switch)\n", f.Name, f.Usage, f.EnvVar)
		default:
			fmt.Printf("   --%-34s %T\n", f.String(), f)
		}
	}

	check(p.SetConfigRaw([]byte(fmt.Sprintf(`{"MachineName":%q,"StorePath":%q}`, *name, store))))
	step("SetConfigRaw: handed over machine name %q and store path %s", *name, store)

	bag := pluginpeer.DefaultOptionBag(flags)
	bag["vantro-api-key"] = "demo-key"
	err = p.SetConfigFromFlags(bag)
	step("SetConfigFromFlags with %d options: %v", len(bag), errText(err))

	// GetURL is left out: it reads the machine's state from the cloud.
	for _, m := range []string{"GetMachineName", "GetSSHUsername", "GetSSHKeyPath", "GetIP"} {
		v, err := p.String(m)
		check(err)
		step("%s: %q", m, v)
	}
	port, err := p.Int("GetSSHPort")
	check(err)
	step("GetSSHPort: %d", port)

	raw, err := p.GetConfigRaw()
	check(err)
	var pretty map[string]interface{}
	check(json.Unmarshal(raw, &pretty))
	step("GetConfigRaw: the host stores %d bytes with %d members, e.g. SSHPort=%v SSHUser=%v",
		len(raw), len(pretty), pretty["SSHPort"], pretty["SSHUser"])

	code, err := p.Close()
	check(err)
	step("Close: the driver ended with status %d", code)
}

func errText(err error) string {
	if err == nil {
		return "ok"
	}
	return "the driver answers: " + err.Error()
}

func check(err error) {
	if err != nil {
		log.Fatal(err)
	}
}
