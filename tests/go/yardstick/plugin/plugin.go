// Package plugin is the process side of a Docker Machine driver plugin built the way Go drivers
// are: the token check, net/rpc over HTTP on a loopback listener, the address line, and the
// heartbeat and close signals that end the process.
package plugin

import (
	"fmt"
	"net"
	"net/http"
	"net/rpc"
	"os"
	"time"
)

// Version is the plugin API version that GetVersion reports.
const Version = 1

// Base answers the calls every plugin has: GetVersion, Heartbeat and Close.
type Base struct {
	heartbeat chan struct{}
	closing   chan struct{}
}

func (b *Base) GetVersion(_ struct{}, reply *int) error {
	*reply = Version
	return nil
}

func (b *Base) Heartbeat(_ struct{}, _ *struct{}) error {
	b.heartbeat <- struct{}{}
	return nil
}

func (b *Base) Close(_ struct{}, _ *struct{}) error {
	b.closing <- struct{}{}
	return nil
}

// Serve runs the plugin with server (which embeds base) registered under both service names,
// and never returns: it exits 0 on Close and 1 when no heartbeat comes for 10 seconds.
func Serve(base *Base, server interface{}) {
	if os.Getenv("MACHINE_PLUGIN_TOKEN") != "42" {
		fmt.Fprintf(os.Stderr, "This is a Docker Machine plugin binary.\n"+
			"Plugin binaries are not intended to be invoked directly.\n"+
			"Please use this plugin through the main 'docker-machine' binary.\n"+
			"(API version: %d)\n", Version)
		os.Exit(1)
	}
	os.Setenv("MACHINE_DEBUG", "1")
	base.heartbeat = make(chan struct{})
	base.closing = make(chan struct{})
	rpc.RegisterName("RpcServerDriver", server)
	rpc.RegisterName("RPCServerDriver", server)
	rpc.HandleHTTP()
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintf(os.Stderr, "Error loading RPC server: %s\n", err)
		os.Exit(1)
	}
	fmt.Println(l.Addr())
	go http.Serve(l, nil)
	for {
		select {
		case <-base.closing:
			fmt.Fprintln(os.Stderr, "Closing plugin on server side")
			os.Exit(0)
		case <-base.heartbeat:
		case <-time.After(10 * time.Second):
			os.Exit(1)
		}
	}
}
