// Command yardstick-plugin is the smallest driver plugin on Go's net/rpc: it answers the
// calls a host makes when it opens a driver and nothing more. It is the measure for the
// driver's start-up, idle memory and round trips.
package main

import "vantro.test/yardstick/plugin"

type server struct {
	plugin.Base
	record []byte
}

func (s *server) DriverName(_ struct{}, reply *string) error {
	*reply = "vantro"
	return nil
}

func (s *server) GetMachineName(_ struct{}, reply *string) error {
	*reply = ""
	return nil
}

func (s *server) SetConfigRaw(data []byte, _ *struct{}) error {
	s.record = append([]byte(nil), data...)
	return nil
}

func (s *server) GetConfigRaw(_ struct{}, reply *[]byte) error {
	*reply = s.record
	return nil
}

func main() {
	s := &server{}
	plugin.Serve(&s.Base, s)
}
