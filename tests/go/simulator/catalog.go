// The seeded catalog: the read-mostly records (zones, templates, offerings, VPCs, networks,
// account configuration) a fresh simulator starts with, and the fixed IDs tests refer to.
package simulator

import (
	"bytes"
	"encoding/json"
	"fmt"
	"os"
)

// Entity is one stored record, kept as the JSON object the API sends. Numbers are json.Number
// so that what a test seeds comes back on the wire exactly as written.
type Entity = map[string]any

// Catalog maps an entity type ("templates", "networks", ...) or a configuration collection
// ("environments", "users", "services/connections", "organizations") to its seeded records.
// The order of each list is the order the API lists them in.
type Catalog map[string][]Entity

// Scope the default catalog is served under.
const (
	DefaultServiceCode = "compute-sim"
	DefaultEnvironment = "sandbox"
)

// Fixed IDs of the default catalog.
const (
	ZoneID                  = "11111111-1111-4111-8111-000000000001"
	TemplateUbuntuID        = "22222222-2222-4222-8222-000000000001"
	TemplateCoreOSID        = "22222222-2222-4222-8222-000000000002"
	ComputeFixedID          = "33333333-3333-4333-8333-000000000001"
	ComputeCustomID         = "33333333-3333-4333-8333-000000000002"
	DiskFixedID             = "44444444-4444-4444-8444-000000000001"
	DiskCustomSizeID        = "44444444-4444-4444-8444-000000000002"
	DiskCustomIopsID        = "44444444-4444-4444-8444-000000000003"
	DiskCustomSizeAndIopsID = "44444444-4444-4444-8444-000000000004"
	VpcID                   = "55555555-5555-4555-8555-000000000001"
	VpcOfferingID           = "55555555-5555-4555-8555-0000000000f1"
	NetworkID               = "66666666-6666-4666-8666-000000000001"
	NetworkNoVpcID          = "66666666-6666-4666-8666-000000000002"
	NetworkOfferingID       = "66666666-6666-4666-8666-0000000000f1"
	NetworkAclID            = "66666666-6666-4666-8666-0000000000a1"
	OrganizationID          = "77777777-7777-4777-8777-000000000001"
	UserID                  = "77777777-7777-4777-8777-000000000002"
	ServiceConnectionID     = "77777777-7777-4777-8777-000000000003"
	EnvironmentID           = "77777777-7777-4777-8777-000000000004"
)

// Names of the default catalog records, for tests that resolve by name.
const (
	TemplateUbuntuName        = "Ubuntu 20.04"
	TemplateCoreOSName        = "CoreOS Stable"
	ComputeFixedName          = "1vCPU.1GB"
	ComputeCustomName         = "Custom CPU and memory"
	DiskFixedName             = "20GB - 1000 IOPS"
	DiskCustomSizeName        = "Custom size"
	DiskCustomIopsName        = "Custom IOPS"
	DiskCustomSizeAndIopsName = "Custom size and IOPS"
	NetworkName               = "sim-tier-1"
)

// DefaultCatalog returns a fresh copy of the standard seed for the given scope.
func DefaultCatalog(serviceCode, environment string) Catalog {
	connection := Entity{"id": ServiceConnectionID, "name": "Vantro simulator", "serviceCode": serviceCode}
	organization := Entity{"id": OrganizationID, "name": "sim-org", "entryPoint": "sim"}
	return Catalog{
		"zones": {{"id": ZoneID, "name": "sim-zone-1"}},
		"templates": {
			{"id": TemplateUbuntuID, "name": TemplateUbuntuName, "description": "Ubuntu 20.04 LTS",
				"size": 10737418240, "isPublic": true, "isReady": true, "sshKeyEnabled": true,
				"osType": "Ubuntu 20.04 (64-bit)", "hypervisor": "KVM", "format": "QCOW2",
				"availableInZones": []any{ZoneID}},
			{"id": TemplateCoreOSID, "name": TemplateCoreOSName, "description": "CoreOS stable channel",
				"size": 8589934592, "isPublic": true, "isReady": true, "sshKeyEnabled": true,
				"osType": "CoreOS", "hypervisor": "KVM", "format": "QCOW2",
				"availableInZones": []any{ZoneID}},
		},
		"computeofferings": {
			{"id": ComputeFixedID, "name": ComputeFixedName, "cpuCount": 1, "memoryInMB": 1024, "custom": false},
			{"id": ComputeCustomID, "name": ComputeCustomName, "custom": true},
		},
		"diskofferings": {
			{"id": DiskFixedID, "name": DiskFixedName, "gbSize": 20, "minIops": 1000, "maxIops": 1000,
				"customSize": false, "customIops": false},
			{"id": DiskCustomSizeID, "name": DiskCustomSizeName, "minIops": 500, "maxIops": 500,
				"customSize": true, "customIops": false},
			{"id": DiskCustomIopsID, "name": DiskCustomIopsName, "gbSize": 50, "minIops": 100, "maxIops": 5000,
				"customSize": false, "customIops": true},
			{"id": DiskCustomSizeAndIopsID, "name": DiskCustomSizeAndIopsName, "minIops": 100, "maxIops": 5000,
				"customSize": true, "customIops": true},
		},
		"vpcofferings": {{"id": VpcOfferingID, "name": "Default VPC offering"}},
		"vpcs": {{"id": VpcID, "name": "sim-vpc", "cidr": "10.0.0.0/16", "zoneId": ZoneID,
			"zoneName": "sim-zone-1", "vpcOfferingId": VpcOfferingID, "state": "Enabled"}},
		"networkofferings": {{"id": NetworkOfferingID, "name": "Default tier offering"}},
		"networkacls":      {{"id": NetworkAclID, "name": "default_allow", "vpcId": VpcID}},
		"networks": {
			{"id": NetworkID, "name": NetworkName, "description": "First tier of sim-vpc", "vpcId": VpcID,
				"networkOfferingId": NetworkOfferingID, "networkAclId": NetworkAclID,
				"zoneid": ZoneID, "zonename": "sim-zone-1", "cidr": "10.0.1.0/24", "type": "Isolated",
				"state": "Implemented", "gateway": "10.0.1.1", "issystem": false},
			{"id": NetworkNoVpcID, "name": "sim-isolated", "description": "A network outside any VPC",
				"networkOfferingId": NetworkOfferingID, "zoneid": ZoneID, "zonename": "sim-zone-1",
				"cidr": "10.9.0.0/24", "type": "Isolated", "state": "Implemented", "gateway": "10.9.0.1"},
		},
		"organizations": {{"id": OrganizationID, "name": "sim-org", "entryPoint": "sim",
			"users": []any{Entity{"id": UserID, "username": "sim-user"}}, "environments": []any{}, "roles": []any{}}},
		"users":                {{"id": UserID, "username": "sim-user", "roles": []any{}, "organization": organization}},
		"services/connections": {connection},
		"environments": {{"id": EnvironmentID, "name": environment, "description": "Simulated environment",
			"organization": organization, "serviceConnection": connection, "users": []any{}, "roles": []any{}}},
	}
}

// LoadCatalog reads a catalog from a JSON file shaped like Catalog. The file replaces the
// default catalog as a whole.
func LoadCatalog(path string) (Catalog, error) {
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var c Catalog
	dec := json.NewDecoder(bytes.NewReader(data))
	dec.UseNumber()
	if err := dec.Decode(&c); err != nil {
		return nil, fmt.Errorf("catalog %s: %w", path, err)
	}
	return c, nil
}

// normalize deep-copies v through JSON so that stored records hold only JSON types, with
// numbers as json.Number.
func normalize(v any) (any, error) {
	data, err := json.Marshal(v)
	if err != nil {
		return nil, err
	}
	dec := json.NewDecoder(bytes.NewReader(data))
	dec.UseNumber()
	var out any
	if err := dec.Decode(&out); err != nil {
		return nil, err
	}
	return out, nil
}

// copyEntity gives a caller its own copy of a stored record.
func copyEntity(e Entity) Entity {
	out, err := normalize(e)
	if err != nil {
		// Stored records were normalized on the way in, so they always marshal.
		panic(err)
	}
	return out.(Entity)
}
