// Command yardstick-driver is the vantro driver written the way Go drivers are written: net/rpc
// and gob for the host, net/http, crypto/tls and encoding/json for the API. It makes the same
// requests as the C++ driver for every host command, so that `make bench` can set the two side
// by side. It is a measuring tool, not a second product: error texts and edge cases are kept
// only as far as the benchmark's commands reach them.
//
// GetURL makes no request unless YARDSTICK_URL_READS_STATE=1, in which case it reads the state
// first and answers "Host is not running" for a machine that is not running; the benchmark sets
// it to match what the driver under test does.
package main

import (
	"encoding/json"
	"errors"
	"fmt"
	"os"

	"vantro.test/mcnflag"
	"vantro.test/rpcdriver"
	"vantro.test/yardstick/plugin"
)

type server struct {
	plugin.Base
	d driver
}

func (s *server) GetConfigRaw(_ struct{}, reply *[]byte) error {
	data, err := json.Marshal(&s.d.record)
	*reply = data
	return err
}

func (s *server) SetConfigRaw(data []byte, _ *struct{}) error {
	if string(data) == "null" {
		return nil
	}
	return json.Unmarshal(data, &s.d.record)
}

func (s *server) GetCreateFlags(_ struct{}, reply *[]mcnflag.Flag) error {
	text := func(name, usage, env, value string) mcnflag.Flag {
		return &mcnflag.StringFlag{Name: name, Usage: usage, EnvVar: env, Value: value}
	}
	*reply = []mcnflag.Flag{
		text("vantro-api-url", "vantro API URL", "VANTRO_API_URL", "https://api.vantro.cloud/v1"),
		text("vantro-api-key", "vantro API key", "VANTRO_API_KEY", ""),
		text("vantro-service-code", "vantro service code", "VANTRO_SERVICE_CODE", ""),
		text("vantro-environment-name", "vantro environment name", "VANTRO_ENVIRONMENT_NAME", ""),
		text("vantro-template", "vantro template name or ID", "VANTRO_TEMPLATE", ""),
		text("vantro-compute-offering", "vantro compute offering name or ID", "VANTRO_COMPUTE_OFFERING", ""),
		text("vantro-cpu-count", "vantro CPU count for custom compute offerings", "VANTRO_CPU_COUNT", ""),
		text("vantro-memory-mb", "vantro memory in MB for custom compute offerings", "VANTRO_MEMORY_MB", ""),
		text("vantro-root-disk-size-in-gb", "vantro root disk size in GB (for resizable templates)", "VANTRO_ROOT_DISK_SIZE_GB", ""),
		text("vantro-additional-disk-offering", "vantro additional disk offering name or ID to attach to the machine", "VANTRO_ADDITIONAL_DISK_OFFERING", ""),
		text("vantro-additional-disk-size-gb", "vantro additional disk size in GB (for custom disk offerings)", "VANTRO_ADDITIONAL_DISK_SIZE_GB", ""),
		text("vantro-additional-disk-iops", "vantro additional disk IOPS (for custom disk offerings)", "VANTRO_ADDITIONAL_DISK_IOPS", ""),
		text("vantro-network-id", "vantro network ID", "VANTRO_NETWORK_ID", ""),
		&mcnflag.BoolFlag{Name: "vantro-use-private-ip", Usage: "Use a private IP to access the machine", EnvVar: "VANTRO_USE_PRIVATE_IP"},
		text("vantro-ssh-user", "vantro SSH user", "VANTRO_SSH_USER", "vtr-user"),
	}
	return nil
}

func (s *server) SetConfigFromFlags(opts *rpcdriver.DriverOptions, _ *struct{}) error {
	if opts == nil || *opts == nil {
		return errors.New("no options")
	}
	return s.d.setConfigFromFlags(*opts)
}

func (s *server) PreCreateCheck(_ struct{}, _ *struct{}) error { return s.d.preCreateCheck() }
func (s *server) Create(_ struct{}, _ *struct{}) error         { return s.d.create() }
func (s *server) Remove(_ struct{}, _ *struct{}) error         { return s.d.remove() }
func (s *server) Start(_ struct{}, _ *struct{}) error          { return s.d.power("start") }
func (s *server) Stop(_ struct{}, _ *struct{}) error           { return s.d.power("stop") }
func (s *server) Kill(_ struct{}, _ *struct{}) error           { return s.d.power("stop") }
func (s *server) Restart(_ struct{}, _ *struct{}) error        { return s.d.power("reboot") }

func (s *server) GetState(_ struct{}, reply *int) error {
	st, err := s.d.getState()
	*reply = st
	return err
}

func (s *server) DriverName(_ struct{}, reply *string) error {
	*reply = "vantro"
	return nil
}

func (s *server) GetMachineName(_ struct{}, reply *string) error {
	*reply = s.d.MachineName
	return nil
}

func (s *server) GetIP(_ struct{}, reply *string) error {
	*reply = s.d.address()
	return nil
}

func (s *server) GetSSHHostname(_ struct{}, reply *string) error {
	*reply = s.d.address()
	return nil
}

func (s *server) GetURL(_ struct{}, reply *string) error {
	ip := s.d.address()
	if ip != "" && os.Getenv("YARDSTICK_URL_READS_STATE") == "1" {
		st, err := s.d.getState()
		if err != nil {
			return err
		}
		if st != stateRunning {
			return errors.New("Host is not running")
		}
	}
	*reply = fmt.Sprintf("tcp://%s:%d", ip, 2376)
	return nil
}

func (s *server) GetSSHPort(_ struct{}, reply *int) error {
	if s.d.SSHPort == 0 {
		s.d.SSHPort = 22
	}
	*reply = s.d.SSHPort
	return nil
}

func (s *server) GetSSHUsername(_ struct{}, reply *string) error {
	if s.d.SSHUser == "" {
		s.d.SSHUser = "vtr-user"
	}
	*reply = s.d.SSHUser
	return nil
}

func (s *server) GetSSHKeyPath(_ struct{}, reply *string) error {
	if s.d.SSHKeyPath == "" {
		s.d.SSHKeyPath = s.d.keyPath()
	}
	*reply = s.d.SSHKeyPath
	return nil
}

func main() {
	s := &server{}
	plugin.Serve(&s.Base, s)
}
