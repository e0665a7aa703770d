// The create command line: the driver's flags (from GetCreateFlags) next to the host's own,
// and the option bag the host hands to SetConfigFromFlags.
package host

import (
	"flag"
	"fmt"
	"io"
	"strconv"
	"strings"

	"vantro.test/mcnflag"
)

// The host's own create options that reach the driver's option bag.
const (
	optSwarmMaster    = "swarm-master"
	optSwarmHost      = "swarm-host"
	optSwarmDiscovery = "swarm-discovery"

	defaultSwarmHost = "tcp://0.0.0.0:3376"
)

// stringSlice is a repeatable text flag.
type stringSlice struct {
	values []string
	set    bool
}

func (s *stringSlice) String() string { return strings.Join(s.values, ",") }

func (s *stringSlice) Set(v string) error {
	if !s.set {
		s.values, s.set = nil, true
	}
	s.values = append(s.values, v)
	return nil
}

// createFlag is one driver flag as parsed from the command line.
type createFlag struct {
	name  string
	value func() interface{}
	given func() bool
}

// createCommand holds the parsed create command line.
type createCommand struct {
	driver      string
	name        string
	swarmMaster bool
	swarmHost   string
	swarmDisc   string
	swarm       bool
	options     map[string]interface{}
}

// driverNameOf finds the -d/--driver value before the driver is started, since the driver's
// own flags are known only after that.
func driverNameOf(args []string) string {
	for i := 0; i < len(args); i++ {
		a := args[i]
		for _, p := range []string{"-d", "--d", "-driver", "--driver"} {
			if a == p && i+1 < len(args) {
				return args[i+1]
			}
			if strings.HasPrefix(a, p+"=") {
				return strings.TrimPrefix(a, p+"=")
			}
		}
	}
	return ""
}

// parseCreate parses the create command line against the driver's flags. A value given on the
// command line wins, else the flag's environment variable, else its default (false for a
// boolean); every driver flag gets an entry in the option bag.
func parseCreate(args []string, driverFlags []mcnflag.Flag, getenv func(string) string, usage io.Writer) (*createCommand, error) {
	fs := flag.NewFlagSet("create", flag.ContinueOnError)
	fs.SetOutput(usage)
	c := &createCommand{options: map[string]interface{}{}}
	fs.StringVar(&c.driver, "driver", "", "driver to create the machine with")
	fs.StringVar(&c.driver, "d", "", "driver to create the machine with (short form)")
	fs.BoolVar(&c.swarmMaster, optSwarmMaster, false, "configure the machine to be a swarm master")
	fs.StringVar(&c.swarmHost, optSwarmHost, defaultSwarmHost, "address the swarm master listens on")
	fs.StringVar(&c.swarmDisc, optSwarmDiscovery, "", "discovery service to use with swarm")
	// The swarm switch is a host option, not a driver flag: only -swarm turns IsSwarm on.
	swarm := fs.Bool("swarm", false, "configure the machine to join a swarm cluster")

	var flags []createFlag
	for _, f := range driverFlags {
		cf, err := defineDriverFlag(fs, f, getenv)
		if err != nil {
			return nil, err
		}
		flags = append(flags, cf)
	}
	if err := fs.Parse(args); err != nil {
		return nil, err
	}
	if fs.NArg() != 1 {
		return nil, fmt.Errorf("Error: create takes exactly one machine name, got %d arguments", fs.NArg())
	}
	c.name = fs.Arg(0)
	if err := ValidateName(c.name); err != nil {
		return nil, err
	}
	for _, cf := range flags {
		c.options[cf.name] = cf.value()
	}
	c.options[optSwarmMaster] = c.swarmMaster
	c.options[optSwarmHost] = c.swarmHost
	c.options[optSwarmDiscovery] = c.swarmDisc
	c.swarm = *swarm || c.swarmMaster
	return c, nil
}

// defineDriverFlag adds one driver flag to the flag set, with its environment variable (when
// set) taking the place of the default.
func defineDriverFlag(fs *flag.FlagSet, f mcnflag.Flag, getenv func(string) string) (createFlag, error) {
	env := func(name string) (string, bool) {
		if name == "" {
			return "", false
		}
		v := getenv(name)
		return v, v != ""
	}
	if name := flagName(f); name == "" || fs.Lookup(name) != nil {
		return createFlag{}, fmt.Errorf("Error: the driver declared the flag %q twice, without a name or in place of a host option", name)
	}
	switch f := f.(type) {
	case *mcnflag.StringFlag:
		def := f.Value
		if v, ok := env(f.EnvVar); ok {
			def = v
		}
		p := fs.String(f.Name, def, f.Usage)
		return createFlag{name: f.Name, value: func() interface{} { return *p }}, nil
	case *mcnflag.BoolFlag:
		def := false
		if v, ok := env(f.EnvVar); ok {
			b, err := strconv.ParseBool(v)
			if err != nil {
				return createFlag{}, fmt.Errorf("Error: the environment variable %s of --%s is not a boolean: %q", f.EnvVar, f.Name, v)
			}
			def = b
		}
		p := fs.Bool(f.Name, def, f.Usage)
		return createFlag{name: f.Name, value: func() interface{} { return *p }}, nil
	case *mcnflag.IntFlag:
		def := f.Value
		if v, ok := env(f.EnvVar); ok {
			n, err := strconv.Atoi(v)
			if err != nil {
				return createFlag{}, fmt.Errorf("Error: the environment variable %s of --%s is not an integer: %q", f.EnvVar, f.Name, v)
			}
			def = n
		}
		p := fs.Int(f.Name, def, f.Usage)
		return createFlag{name: f.Name, value: func() interface{} { return *p }}, nil
	case *mcnflag.StringSliceFlag:
		s := &stringSlice{values: append([]string(nil), f.Value...)}
		if v, ok := env(f.EnvVar); ok {
			s.values = strings.Split(v, ",")
		}
		fs.Var(s, f.Name, f.Usage)
		return createFlag{name: f.Name, value: func() interface{} {
			if s.values == nil {
				return []string{}
			}
			return s.values
		}}, nil
	default:
		return createFlag{}, fmt.Errorf("Error: the driver declared a flag of an unknown kind %T", f)
	}
}

// flagName is the option name of a driver flag, empty for a kind the host does not know.
func flagName(f mcnflag.Flag) string {
	switch f := f.(type) {
	case *mcnflag.StringFlag:
		return f.Name
	case *mcnflag.BoolFlag:
		return f.Name
	case *mcnflag.IntFlag:
		return f.Name
	case *mcnflag.StringSliceFlag:
		return f.Name
	}
	return ""
}
