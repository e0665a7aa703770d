package main

import (
	"crypto/rand"
	"crypto/rsa"
	"crypto/x509"
	"encoding/base64"
	"encoding/binary"
	"encoding/json"
	"encoding/pem"
	"errors"
	"fmt"
	"math/big"
	"os"
	"path/filepath"
	"regexp"
	"strconv"
	"strings"

	"vantro.test/rpcdriver"
)

// record is what the host stores between commands, members in this order.
type record struct {
	IPAddress                string
	MachineName              string
	SSHUser                  string
	SSHPort                  int
	SSHKeyPath               string
	StorePath                string
	SwarmMaster              bool
	SwarmHost                string
	SwarmDiscovery           string
	Id                       string
	ApiUrl                   string
	ApiKey                   string
	ServiceCode              string
	EnvironmentName          string
	UsePrivateIp             bool
	PublicIp                 string
	PublicIpId               string
	PrivateIp                string
	PrivateIpId              string
	TemplateId               string
	ComputeOfferingId        string
	CpuCount                 string
	MemoryInMb               string
	NetworkId                string
	VpcId                    string
	RootDiskSizeInGb         string
	AdditionalDiskOfferingId string
	AdditionalDiskSizeGb     string
	AdditionalDiskIops       string
	AdditionalVolumeId       string
}

type driver struct{ record }

func info(format string, args ...interface{})  { fmt.Printf(format+"\n", args...) }
func debug(format string, args ...interface{}) { fmt.Fprintf(os.Stderr, format+"\n", args...) }

func (d *driver) client() *client {
	return &client{base: d.ApiUrl, key: d.ApiKey, code: d.ServiceCode, env: d.EnvironmentName}
}

func (d *driver) keyPath() string {
	return filepath.Join(d.StorePath, "machines", d.MachineName, "id_rsa")
}

func (d *driver) address() string {
	if d.UsePrivateIp {
		return d.PrivateIp
	}
	return d.PublicIp
}

var idForm = regexp.MustCompile(`^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$`)

// resolve turns a name or ID into an ID, listing the entity type only for a name.
func (d *driver) resolve(entity, value string, into *string) error {
	if idForm.MatchString(value) {
		*into = value
		return nil
	}
	if value == "" {
		return nil
	}
	data, err := d.client().read(entity, "", nil)
	if err != nil {
		if entity == "templates" {
			return fmt.Errorf("Unable to list templates: %v", err)
		}
		return err
	}
	var list []struct{ Id, Name string }
	_ = json.Unmarshal(data, &list)
	for _, r := range list {
		if strings.EqualFold(r.Name, value) {
			*into = r.Id
		}
	}
	return nil
}

func (d *driver) setConfigFromFlags(o rpcdriver.DriverOptions) error {
	d.ApiUrl = o.String("vantro-api-url")
	d.ApiKey = o.String("vantro-api-key")
	d.ServiceCode = o.String("vantro-service-code")
	d.EnvironmentName = o.String("vantro-environment-name")
	d.UsePrivateIp = o.Bool("vantro-use-private-ip")
	d.SSHUser = o.String("vantro-ssh-user")
	if err := d.resolve("templates", o.String("vantro-template"), &d.TemplateId); err != nil {
		return err
	}
	if err := d.resolve("computeofferings", o.String("vantro-compute-offering"), &d.ComputeOfferingId); err != nil {
		return err
	}
	d.CpuCount = o.String("vantro-cpu-count")
	d.MemoryInMb = o.String("vantro-memory-mb")
	d.RootDiskSizeInGb = o.String("vantro-root-disk-size-in-gb")
	d.NetworkId = o.String("vantro-network-id")
	data, err := d.client().read("networks", d.NetworkId, nil)
	if err != nil {
		return err
	}
	var network struct{ VpcId string }
	_ = json.Unmarshal(data, &network)
	d.VpcId = network.VpcId
	if err := d.resolve("diskofferings", o.String("vantro-additional-disk-offering"), &d.AdditionalDiskOfferingId); err != nil {
		return err
	}
	d.AdditionalDiskSizeGb = o.String("vantro-additional-disk-size-gb")
	d.AdditionalDiskIops = o.String("vantro-additional-disk-iops")
	d.SwarmMaster = o.Bool("swarm-master")
	d.SwarmDiscovery = o.String("swarm-discovery")
	for _, req := range []struct{ value, option string }{
		{d.ApiKey, "api-key"}, {d.ServiceCode, "service-code"}, {d.EnvironmentName, "environment-name"},
		{d.TemplateId, "template"}, {d.ComputeOfferingId, "compute-offering"},
	} {
		if req.value == "" {
			return fmt.Errorf("vantro driver requires the --vantro-%s option", req.option)
		}
	}
	return nil
}

func (d *driver) preCreateCheck() error {
	c := d.client()
	data, err := c.read("computeofferings", d.ComputeOfferingId, nil)
	if err != nil {
		return err
	}
	var co struct {
		Name   string
		Custom bool
	}
	_ = json.Unmarshal(data, &co)
	switch {
	case !co.Custom && (d.CpuCount != "" || d.MemoryInMb != ""):
		return fmt.Errorf("Cannot have a CPU count or memory in MB because %q isn't a custom compute offering", co.Name)
	case co.Custom && (d.CpuCount == "" || d.MemoryInMb == ""):
		return fmt.Errorf("The CPU count and memory in MB are required because %q is a custom compute offering", co.Name)
	}
	if d.AdditionalDiskOfferingId == "" {
		return nil
	}
	if data, err = c.read("diskofferings", d.AdditionalDiskOfferingId, nil); err != nil {
		return err
	}
	var do struct {
		Name                   string
		CustomSize, CustomIops bool
	}
	_ = json.Unmarshal(data, &do)
	switch {
	case !do.CustomSize && d.AdditionalDiskSizeGb != "":
		return fmt.Errorf("Cannot have a Size in GB %q isn't a custom size disk offering", do.Name)
	case !do.CustomIops && d.AdditionalDiskIops != "":
		return fmt.Errorf("Cannot have a IOPS value because %q isn't a custom IOPS disk offering", do.Name)
	case do.CustomSize && d.AdditionalDiskSizeGb == "":
		return fmt.Errorf("The additional size in GB is required because %q is a custom size disk offering", do.Name)
	case do.CustomIops && d.AdditionalDiskIops == "":
		return fmt.Errorf("The IOPS value is required because %q is a custom IOPS disk offering", do.Name)
	}
	return nil
}

// instanceRequest has the instance record's members in their order; empty ones are left out
// except the recovery point, which is always written.
type instanceRequest struct {
	Name                     string   `json:"name,omitempty"`
	TemplateId               string   `json:"templateId,omitempty"`
	SSHKeyName               string   `json:"sshKeyName,omitempty"`
	ComputeOfferingId        string   `json:"computeOfferingId,omitempty"`
	CpuCount                 int64    `json:"cpuCount,omitempty"`
	MemoryInMB               int64    `json:"memoryInMB,omitempty"`
	NetworkId                string   `json:"networkId,omitempty"`
	UserData                 string   `json:"userData,omitempty"`
	RecoveryPoint            struct{} `json:"recoveryPoint"`
	PublicKey                string   `json:"publicKey,omitempty"`
	AdditionalDiskOfferingId string   `json:"diskOfferingId,omitempty"`
	AdditionalDiskSizeInGb   string   `json:"additionalDiskSizeInGb,omitempty"`
	AdditionalDiskIops       string   `json:"additionalDiskIops,omitempty"`
	RootVolumeSizeInGb       int64    `json:"rootVolumeSizeInGb,omitempty"`
}

func (d *driver) create() error {
	publicKey, err := d.createSSHKey()
	if err != nil {
		return err
	}
	req := instanceRequest{Name: d.MachineName, TemplateId: d.TemplateId, SSHKeyName: d.MachineName,
		ComputeOfferingId: d.ComputeOfferingId, NetworkId: d.NetworkId, PublicKey: publicKey}
	if d.CpuCount != "" {
		req.CpuCount, _ = strconv.ParseInt(d.CpuCount, 10, 64)
	}
	if d.MemoryInMb != "" {
		req.MemoryInMB, _ = strconv.ParseInt(d.MemoryInMb, 10, 64)
	}
	if d.RootDiskSizeInGb != "" {
		if req.RootVolumeSizeInGb, err = strconv.ParseInt(d.RootDiskSizeInGb, 10, 64); err != nil {
			return err
		}
	}
	if d.AdditionalDiskOfferingId != "" {
		req.UserData = dataDiskUserData
		req.AdditionalDiskOfferingId = d.AdditionalDiskOfferingId
		req.AdditionalDiskSizeInGb = d.AdditionalDiskSizeGb
		req.AdditionalDiskIops = d.AdditionalDiskIops
	}
	body, _ := json.Marshal(req)
	data, err := d.client().change("POST", "instances", "", body, nil)
	if err != nil {
		return fmt.Errorf("Error creating the new instance %s: %s", d.MachineName, err)
	}
	var inst struct{ Id, IpAddress, IpAddressId string }
	_ = json.Unmarshal(data, &inst)
	d.Id, d.PrivateIp, d.PrivateIpId = inst.Id, inst.IpAddress, inst.IpAddressId

	if data, err := d.client().read("volumes", "", map[string]string{"type": "data"}); err == nil {
		var volumes []struct{ Id, InstanceId string }
		_ = json.Unmarshal(data, &volumes)
		for _, v := range volumes {
			if strings.EqualFold(v.InstanceId, d.Id) {
				d.AdditionalVolumeId = v.Id
				debug("Found additional volume ID: %+v", v.Id)
				break
			}
		}
	}
	if d.UsePrivateIp {
		return nil
	}
	if d.PublicIpId == "" {
		info("Acquiring public ip address...")
		body, _ := json.Marshal(struct {
			VpcId string `json:"vpcId,omitempty"`
		}{d.VpcId})
		data, err := d.client().change("POST", "publicipaddresses", "", body, nil)
		if err != nil {
			return fmt.Errorf("Error acquiring the new public ip %s", err)
		}
		var ip struct {
			Id        string `json:"id"`
			IpAddress string `json:"ipaddress"`
		}
		_ = json.Unmarshal(data, &ip)
		d.PublicIpId, d.PublicIp = ip.Id, ip.IpAddress
	}
	info("Creating port forwarding rules...")
	ports := []int{22, 2376}
	if d.SwarmMaster {
		ports = append(ports, 3376)
	}
	names := map[int]string{22: "ssh", 2376: "docker", 3376: "swarm"}
	for _, p := range ports {
		info("Creating port forwarding rule for %s port ...", names[p])
		port := strconv.Itoa(p)
		body, _ := json.Marshal(struct {
			PrivateIpId      string `json:"privateIpId,omitempty"`
			PrivatePortStart string `json:"privatePortStart,omitempty"`
			PublicIpId       string `json:"ipAddressId,omitempty"`
			PublicPortStart  string `json:"publicPortStart,omitempty"`
			Protocol         string `json:"protocol,omitempty"`
		}{d.PrivateIpId, port, d.PublicIpId, port, "TCP"})
		if _, err := d.client().change("POST", "portforwardingrules", "", body, nil); err != nil {
			return err
		}
	}
	return nil
}

// createSSHKey makes the key pair unless a private key is already there, and gives the
// public key file's text.
func (d *driver) createSSHKey() (string, error) {
	path := d.keyPath()
	if _, err := os.Stat(path); err != nil {
		if !errors.Is(err, os.ErrNotExist) {
			return "", fmt.Errorf("Desired directory for SSH keys does not exist: %s", err)
		}
		key, err := rsa.GenerateKey(rand.Reader, 2048)
		if err != nil {
			return "", fmt.Errorf("Error generating key pair: %s", "Unable to generate key")
		}
		if key.Validate() != nil {
			return "", fmt.Errorf("Error generating key pair: %s", "Unable to validate key")
		}
		priv := pem.EncodeToMemory(&pem.Block{Type: "RSA PRIVATE KEY", Bytes: x509.MarshalPKCS1PrivateKey(key)})
		if os.WriteFile(path, priv, 0o600) != nil || os.WriteFile(path+".pub", authorizedKey(&key.PublicKey), 0o644) != nil {
			return "", fmt.Errorf("Error writing keys to file(s): %s", "Unable to write file")
		}
	}
	pub, err := os.ReadFile(path + ".pub")
	return string(pub), err
}

// authorizedKey is the key's line in the authorized-keys form, without a comment.
func authorizedKey(k *rsa.PublicKey) []byte {
	var blob []byte
	put := func(b []byte) {
		blob = binary.BigEndian.AppendUint32(blob, uint32(len(b)))
		blob = append(blob, b...)
	}
	mpint := func(n *big.Int) []byte {
		b := n.Bytes()
		if len(b) > 0 && b[0]&0x80 != 0 {
			b = append([]byte{0}, b...)
		}
		return b
	}
	put([]byte("ssh-rsa"))
	put(mpint(big.NewInt(int64(k.E))))
	put(mpint(k.N))
	return []byte("ssh-rsa " + base64.StdEncoding.EncodeToString(blob) + "\n")
}

// Machine states as the host numbers them.
const (
	stateNone     = 0
	stateRunning  = 1
	statePaused   = 2
	stateStopped  = 4
	stateStarting = 6
	stateError    = 7
)

var states = map[string]int{
	"Running": stateRunning, "Starting": stateStarting, "Stopping": stateRunning,
	"Stopped": stateStopped, "Shutdowned": stateStopped, "Rebooting": stateStopped,
	"Destroyed": stateStopped, "Expunging": stateStopped, "Migrating": statePaused,
	"Error": stateError, "Unknown": stateError,
}

func (d *driver) getState() (int, error) {
	info("Getting state of the vantro instance...")
	data, err := d.client().read("instances", d.Id, nil)
	if err != nil {
		return stateError, err
	}
	var inst struct{ State string }
	_ = json.Unmarshal(data, &inst)
	return states[inst.State], nil
}

// power runs one instance action unless the state says there is nothing to do.
func (d *driver) power(action string) error {
	st, err := d.getState()
	if err != nil {
		return err
	}
	switch {
	case action == "start" && st == stateRunning:
		info("Machine is already running")
		return nil
	case action == "start" && st == stateStarting:
		info("Machine is already starting")
		return nil
	case action == "stop" && st == stateStopped:
		info("Machine is already stopped")
		return nil
	case action == "reboot" && st == stateStopped:
		return errors.New("Machine is stopped, use start command to start it")
	}
	_, err = d.client().change("POST", "instances", d.Id, []byte{}, map[string]string{"operation": action})
	return err
}

func (d *driver) remove() error {
	if d.PublicIpId != "" {
		info("Releasing public ip address...")
		_, err := d.client().change("DELETE", "publicipaddresses", d.PublicIpId, []byte{}, nil)
		if notFound(err) {
			info("Public IP was not found, assuming it was already deleted...")
		} else if err != nil {
			return err
		}
	}
	opts := struct {
		PurgeImmediately  bool     `json:"purgeImmediately,omitempty"`
		VolumeIdsToDelete []string `json:"volumeIdsToDelete,omitempty"`
	}{PurgeImmediately: true}
	if d.AdditionalVolumeId != "" {
		opts.VolumeIdsToDelete = []string{d.AdditionalVolumeId}
	}
	body, _ := json.Marshal(opts)
	_, err := d.client().change("DELETE", "instances", d.Id, body, nil)
	if notFound(err) {
		info("Instance was not found, assuming it was already deleted...")
		return nil
	}
	return err
}
