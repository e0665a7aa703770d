// Command gobfixtures writes the byte vectors that the C++ gob codec is tested against, as
// produced by Go's own encoder and net/rpc client. Each fixture comes from a fresh process, so
// its type ids start at 65 as they do on a new connection.
//
//	go run ./cmd/gobfixtures -out ../unit/plugin/fixtures
package main

import (
	"bytes"
	"encoding/gob"
	"encoding/hex"
	"flag"
	"fmt"
	"io"
	"log"
	"net/rpc"
	"os"
	"os/exec"
	"path/filepath"
	"sort"
	"strings"
	"time"

	"vantro.test/mcnflag"
	"vantro.test/rpcdriver"
)

// recorder is a connection that keeps what is written and never answers.
type recorder struct {
	bytes.Buffer
	block chan struct{}
}

func (r *recorder) Read(p []byte) (int, error) { <-r.block; return 0, io.EOF }
func (r *recorder) Close() error               { return nil }

// clientCalls: what the host's rpc client writes for its start-up calls on one connection.
func clientCalls() []byte {
	conn := &recorder{block: make(chan struct{})}
	c := rpc.NewClient(conn)
	var version int
	var raw []byte
	var flags []mcnflag.Flag
	var empty struct{}
	var opts rpcdriver.DriverOptions = &rpcdriver.RPCFlags{Values: map[string]interface{}{
		"vantro-api-key": "k-123",
		"swarm-master":   true,
		"vantro-count":   -7,
		"vantro-list":    []string{"a", "b"},
	}}
	c.Go("RPCServerDriver.GetVersion", struct{}{}, &version, nil)
	c.Go("RPCServerDriver.GetCreateFlags", struct{}{}, &flags, nil)
	c.Go("RPCServerDriver.SetConfigRaw", []byte(`{"MachineName":"m1","StorePath":"/s"}`), &empty, nil)
	c.Go("RpcServerDriver.SetConfigFromFlags", &opts, &empty, nil)
	c.Go("RPCServerDriver.GetConfigRaw", struct{}{}, &raw, nil)
	c.Go("RPCServerDriver.Heartbeat", struct{}{}, &empty, nil)
	time.Sleep(100 * time.Millisecond) // Go returns only after the write; this is belt and braces
	return conn.Bytes()
}

// A host from before late 2015 named the option bag RpcFlags.
type RpcFlags struct{ Values map[string]interface{} }

func oldOptionBag() []byte {
	gob.RegisterName("*rpcdriver.RpcFlags", new(RpcFlags))
	var buf bytes.Buffer
	enc := gob.NewEncoder(&buf)
	var opts interface{} = &RpcFlags{Values: map[string]interface{}{"vantro-ssh-user": "core"}}
	must(enc.Encode(rpc.Request{ServiceMethod: "RpcServerDriver.SetConfigFromFlags", Seq: 3}))
	must(enc.Encode(&opts))
	return buf.Bytes()
}

// serverReplies: what Go's gob server codec writes for the driver's reply kinds, in order.
func serverReplies() []byte {
	var buf bytes.Buffer
	enc := gob.NewEncoder(&buf)
	reply := func(seq uint64, method, errText string, body interface{}) {
		must(enc.Encode(rpc.Response{ServiceMethod: method, Seq: seq, Error: errText}))
		must(enc.Encode(body))
	}
	reply(0, "RPCServerDriver.GetVersion", "", 1)
	reply(1, "RPCServerDriver.DriverName", "", "vantro")
	reply(2, "RPCServerDriver.GetConfigRaw", "", []byte(`{"SSHPort":22}`))
	reply(3, "RPCServerDriver.Heartbeat", "", struct{}{})
	reply(4, "RPCServerDriver.Nope", "rpc: can't find method RPCServerDriver.Nope", struct{}{})
	reply(5, "RPCServerDriver.GetCreateFlags", "", []mcnflag.Flag{
		&mcnflag.StringFlag{Name: "vantro-api-url", Usage: "vantro API URL", EnvVar: "VANTRO_API_URL", Value: "https://x/v1"},
		&mcnflag.StringFlag{Name: "vantro-api-key", Usage: "vantro API key", EnvVar: "VANTRO_API_KEY"},
		&mcnflag.BoolFlag{Name: "vantro-use-private-ip", Usage: "Use a private IP", EnvVar: "VANTRO_USE_PRIVATE_IP"},
		&mcnflag.IntFlag{Name: "n", Usage: "a number", EnvVar: "N", Value: -3},
		&mcnflag.StringSliceFlag{Name: "l", Usage: "a list", EnvVar: "L", Value: []string{"x", "yz"}},
		&mcnflag.IntFlag{Name: "zero"},
	})
	reply(6, "RPCServerDriver.GetSSHPort", "", 2222)
	return buf.Bytes()
}

// Every wire type in one value, with type definitions inside interface values and a
// recursive type.
type Inner struct {
	Name string
	Tags []string
}
type Node struct {
	Value int
	Next  *Node
}
type Everything struct {
	B     bool
	I     int
	Neg   int64
	U     uint64
	F     float64
	C     complex128
	S     string
	Bytes []byte
	In    Inner
	List  []Inner
	Arr   [3]int
	M     map[string]int
	Any   interface{}
	Anys  []interface{}
	When  time.Time
	Chain *Node
	Zero  string
}

func everything() []byte {
	gob.Register(Inner{})
	var buf bytes.Buffer
	enc := gob.NewEncoder(&buf)
	must(enc.Encode(Everything{
		B: true, I: 300, Neg: -129, U: 1 << 40, F: 17.0, C: complex(1.5, -2),
		S: "héllo", Bytes: []byte{0, 1, 255},
		In:    Inner{Name: "in", Tags: []string{"t1"}},
		List:  []Inner{{Name: "a"}, {Name: "b", Tags: []string{"x", "y"}}},
		Arr:   [3]int{1, 0, -1},
		M:     map[string]int{"one": 1},
		Any:   Inner{Name: "boxed", Tags: []string{"q"}},
		Anys:  []interface{}{"s", 5, []string{"p"}, nil, map[string]interface{}{"k": true}},
		When:  time.Date(2020, 1, 2, 3, 4, 5, 0, time.UTC),
		Chain: &Node{Value: 1, Next: &Node{Value: 2}},
	}))
	// A second value of the same type: no definitions again.
	must(enc.Encode(Everything{I: 1}))
	return buf.Bytes()
}

func init() {
	gob.Register(map[string]interface{}{})
}

var scenarios = map[string]func() []byte{
	"client_calls":   clientCalls,
	"old_option_bag": oldOptionBag,
	"server_replies": serverReplies,
	"everything":     everything,
}

func main() {
	out := flag.String("out", "", "directory for the fixture files")
	one := flag.String("scenario", "", "write one scenario's bytes to stdout (internal)")
	flag.Parse()
	if *one != "" {
		f, ok := scenarios[*one]
		if !ok {
			log.Fatalf("no scenario %q", *one)
		}
		os.Stdout.Write(f())
		return
	}
	if *out == "" {
		log.Fatal("-out is required")
	}
	names := make([]string, 0, len(scenarios))
	for name := range scenarios {
		names = append(names, name)
	}
	sort.Strings(names)
	for _, name := range names {
		data, err := exec.Command(os.Args[0], "-scenario", name).Output()
		must(err)
		var text strings.Builder
		fmt.Fprintf(&text, "# %s: written by tests/go/cmd/gobfixtures with Go's encoder; hex bytes\n", name)
		h := hex.EncodeToString(data)
		for len(h) > 64 {
			text.WriteString(h[:64] + "\n")
			h = h[64:]
		}
		text.WriteString(h + "\n")
		must(os.WriteFile(filepath.Join(*out, name+".hex"), []byte(text.String()), 0o644))
	}
}

func must(err error) {
	if err != nil {
		log.Fatal(err)
	}
}
