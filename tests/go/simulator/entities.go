// What changing requests do to the stored records: instances with their volumes, public IP
// addresses, port-forwarding rules, and a plain store for every other entity type. Each plan
// checks the request now and returns the effect its task runs later. Callers hold the lock.
package simulator

import (
	"encoding/binary"
	"encoding/json"
	"fmt"
	"net"
	"net/http"
	"strconv"
	"strings"
	"time"
)

// observe returns what a read of one record shows. A starting instance counts the read, and
// is "Running" once StartingGets reads have reported "Starting".
func (s *Server) observe(kind string, e Entity) Entity {
	view := copyEntity(e)
	if kind != "instances" {
		return view
	}
	id := str(e, "id")
	if n, ok := s.starting[id]; ok {
		if n <= 1 {
			delete(s.starting, id)
			e["state"] = "Running"
		} else {
			s.starting[id] = n - 1
		}
	}
	return view
}

// plan checks a changing request and returns its effect.
func (s *Server) plan(kind, operation, id string, in Entity) (effect, *apiError) {
	switch kind + " " + operation {
	case "instances create":
		return s.planInstanceCreate(in)
	case "instances delete":
		return s.planInstanceDestroy(id, in)
	case "publicipaddresses create":
		return s.planAcquire(in)
	case "publicipaddresses delete":
		return s.planRelease(id)
	case "portforwardingrules create":
		return s.planRuleCreate(in)
	}
	switch operation {
	case "create":
		return s.planGenericCreate(kind, in), nil
	case "update":
		return s.planGenericUpdate(kind, id, in)
	case "delete":
		return s.planGenericDelete(kind, id)
	}
	return s.planAction(kind, operation, id, in)
}

func (s *Server) planGenericCreate(kind string, in Entity) effect {
	return func() (any, *apiError) {
		in["id"] = newID()
		if kind == "volumes" {
			if str(in, "type") == "" {
				in["type"] = "data"
			}
			in["state"] = "Ready"
			in["creationDate"] = time.Now().UTC().Format(time.RFC3339)
		}
		s.store.put(kind, in)
		return copyEntity(in), nil
	}
}

// onExisting plans a change to one stored record: a 404 now when it is missing, and again
// when the task completes if it has gone meanwhile.
func (s *Server) onExisting(kind, id string, change func(e Entity) (any, *apiError)) (effect, *apiError) {
	if _, ok := s.store.get(kind, id); !ok {
		return nil, notFound(kind, id)
	}
	return func() (any, *apiError) {
		e, ok := s.store.get(kind, id)
		if !ok {
			return nil, notFound(kind, id)
		}
		return change(e)
	}, nil
}

func (s *Server) planGenericUpdate(kind, id string, in Entity) (effect, *apiError) {
	return s.onExisting(kind, id, func(e Entity) (any, *apiError) {
		merge(e, in)
		return copyEntity(e), nil
	})
}

func (s *Server) planGenericDelete(kind, id string) (effect, *apiError) {
	return s.onExisting(kind, id, func(e Entity) (any, *apiError) {
		s.store.remove(kind, id)
		return copyEntity(e), nil
	})
}

// reference finds the record a request names by ID, or says which member is wrong.
func (s *Server) reference(kind string, in Entity, key string) (Entity, *apiError) {
	id := str(in, key)
	if id == "" {
		return nil, badRequest("The member "+key+" is required", map[string]any{"field": key})
	}
	e, ok := s.store.get(kind, id)
	if !ok {
		return nil, badRequest("The member "+key+" names no existing "+kind, map[string]any{"field": key, "id": id})
	}
	return e, nil
}

// Which JSON form a numeric member travels in: instance sizes are numbers, the data disk's
// size and IOPS are decimal texts.
const (
	asNumber = false
	asText   = true
)

// positive reads a member that must be a positive integer in the given JSON form.
func positive(in Entity, key string, text bool) (int64, *apiError) {
	v, _ := lookup(in, key)
	_, isText := v.(string)
	_, isNumber := v.(json.Number)
	n, ok := num(in, key)
	if !ok || n <= 0 || (text && !isText) || (!text && !isNumber) {
		form := "a JSON number"
		if text {
			form = "a decimal text"
		}
		return 0, badRequest("The member "+key+" must be a positive integer written as "+form,
			map[string]any{"field": key})
	}
	return n, nil
}

func (s *Server) planInstanceCreate(in Entity) (effect, *apiError) {
	if str(in, "name") == "" {
		return nil, badRequest("The member name is required", map[string]any{"field": "name"})
	}
	template, err := s.reference("templates", in, "templateId")
	if err != nil {
		return nil, err
	}
	offering, err := s.reference("computeofferings", in, "computeOfferingId")
	if err != nil {
		return nil, err
	}
	network, err := s.reference("networks", in, "networkId")
	if err != nil {
		return nil, err
	}
	_, hasCPU := lookup(in, "cpuCount")
	_, hasMemory := lookup(in, "memoryInMB")
	cpu, _ := num(offering, "cpuCount")
	memory, _ := num(offering, "memoryInMB")
	if flag(offering, "custom") {
		if cpu, err = positive(in, "cpuCount", asNumber); err != nil {
			return nil, err
		}
		if memory, err = positive(in, "memoryInMB", asNumber); err != nil {
			return nil, err
		}
	} else if hasCPU || hasMemory {
		return nil, badRequest("The compute offering "+str(offering, "name")+" is not custom: cpuCount and memoryInMB are not allowed",
			map[string]any{"computeOfferingId": str(offering, "id")})
	}
	rootSize := int64(0)
	if _, ok := lookup(in, "rootVolumeSizeInGb"); ok {
		if rootSize, err = positive(in, "rootVolumeSizeInGb", asNumber); err != nil {
			return nil, err
		}
	} else if size, ok := num(template, "size"); ok {
		rootSize = (size + 1<<30 - 1) >> 30
	}

	var disk Entity
	var diskSize, diskIops int64
	if str(in, "diskOfferingId") != "" {
		if disk, err = s.reference("diskofferings", in, "diskOfferingId"); err != nil {
			return nil, err
		}
		if diskSize, diskIops, err = diskChoice(disk, in); err != nil {
			return nil, err
		}
	}

	return func() (any, *apiError) {
		id := newID()
		inst := copyEntity(in)
		inst["id"] = id
		inst["state"] = "Running"
		if s.cfg.StartingGets > 0 {
			inst["state"] = "Starting"
			s.starting[id] = s.cfg.StartingGets
		}
		inst["templateName"] = str(template, "name")
		inst["computeOfferingName"] = str(offering, "name")
		inst["cpuCount"] = cpu
		inst["memoryInMB"] = memory
		inst["networkName"] = str(network, "name")
		inst["zoneId"] = str(network, "zoneid")
		inst["zoneName"] = str(network, "zonename")
		if vpcID := str(network, "vpcId"); vpcID != "" {
			inst["vpcId"] = vpcID
			if vpc, ok := s.store.get("vpcs", vpcID); ok {
				inst["vpcName"] = str(vpc, "name")
			}
		}
		s.privateIP++
		inst["ipAddress"] = hostAddress(str(network, "cidr"), 10+s.privateIP)
		inst["ipAddressId"] = newID()
		inst["macAddress"] = fmt.Sprintf("02:00:00:%02x:%02x:%02x", s.privateIP>>16&0xff, s.privateIP>>8&0xff, s.privateIP&0xff)
		inst["isSshKeyEnabled"] = str(in, "publicKey") != "" || str(in, "sshKeyName") != ""
		if _, ok := inst["recoveryPoint"]; !ok {
			inst["recoveryPoint"] = Entity{}
		}
		s.store.put("instances", inst)

		now := time.Now().UTC().Format(time.RFC3339)
		s.store.put("volumes", Entity{"id": newID(), "name": "ROOT-" + str(in, "name"), "type": "root",
			"creationDate": now, "sizeInGb": rootSize, "templateId": str(template, "id"),
			"zoneId": inst["zoneId"], "zoneName": inst["zoneName"], "state": "Ready",
			"instanceId": id, "instanceName": str(in, "name"), "instanceState": inst["state"]})
		if disk != nil {
			s.store.put("volumes", Entity{"id": newID(), "name": "DATA-" + str(in, "name"), "type": "data",
				"creationDate": now, "sizeInGb": diskSize, "iops": diskIops,
				"diskOfferingId": str(disk, "id"), "diskOfferingName": str(disk, "name"),
				"zoneId": inst["zoneId"], "zoneName": inst["zoneName"], "state": "Ready",
				"instanceId": id, "instanceName": str(in, "name"), "instanceState": inst["state"]})
		}
		return copyEntity(inst), nil
	}, nil
}

// diskChoice checks the size and IOPS texts of a data disk against its offering.
func diskChoice(disk, in Entity) (size, iops int64, err *apiError) {
	_, hasSize := lookup(in, "additionalDiskSizeInGb")
	_, hasIops := lookup(in, "additionalDiskIops")
	name := str(disk, "name")
	if flag(disk, "customSize") {
		if size, err = positive(in, "additionalDiskSizeInGb", asText); err != nil {
			return 0, 0, err
		}
	} else if hasSize {
		return 0, 0, badRequest("The disk offering "+name+" has a fixed size", map[string]any{"field": "additionalDiskSizeInGb"})
	} else {
		size, _ = num(disk, "gbSize")
	}
	min, _ := num(disk, "minIops")
	max, _ := num(disk, "maxIops")
	if flag(disk, "customIops") {
		if iops, err = positive(in, "additionalDiskIops", asText); err != nil {
			return 0, 0, err
		}
		if (min > 0 && iops < min) || (max > 0 && iops > max) {
			return 0, 0, badRequest(fmt.Sprintf("The IOPS value %d is outside %d..%d of %s", iops, min, max, name),
				map[string]any{"field": "additionalDiskIops"})
		}
	} else if hasIops {
		return 0, 0, badRequest("The disk offering "+name+" has fixed IOPS", map[string]any{"field": "additionalDiskIops"})
	} else {
		iops = max
	}
	return size, iops, nil
}

// hostAddress gives the nth address of an IPv4 network, 10.0.0.n when the CIDR is unusable.
func hostAddress(cidr string, n int) string {
	_, network, err := net.ParseCIDR(cidr)
	base := net.IPv4(10, 0, 0, 0).To4()
	if err == nil && network.IP.To4() != nil {
		base = network.IP.To4()
	}
	v := binary.BigEndian.Uint32(base) + uint32(n)
	out := make(net.IP, 4)
	binary.BigEndian.PutUint32(out, v)
	return out.String()
}

func (s *Server) planInstanceDestroy(id string, in Entity) (effect, *apiError) {
	purge := flag(in, "purgeImmediately")
	volumes := strList(in, "volumeIdsToDelete")
	addresses := strList(in, "publicIpIdsToRelease")
	return s.onExisting("instances", id, func(inst Entity) (any, *apiError) {
		inst["state"] = "Destroyed"
		delete(s.starting, id)
		snapshot := copyEntity(inst)
		if purge {
			s.store.remove("instances", id)
		}
		for _, v := range s.store.list("volumes", nil) {
			if !strings.EqualFold(str(v, "instanceId"), id) {
				continue
			}
			if str(v, "type") == "root" {
				s.store.remove("volumes", str(v, "id"))
			} else {
				detach(v)
			}
		}
		// Volumes named for deletion go whether or not they are still attached; unknown IDs
		// are skipped, as the volume may have been deleted on its own before.
		for _, vid := range volumes {
			s.store.remove("volumes", vid)
		}
		for _, r := range s.store.list("portforwardingrules", nil) {
			if str(r, "instanceId") == id {
				s.store.remove("portforwardingrules", str(r, "id"))
			}
		}
		for _, ip := range addresses {
			s.releaseAddress(ip)
		}
		return snapshot, nil
	})
}

func detach(v Entity) {
	delete(v, "instanceId")
	delete(v, "instanceName")
	delete(v, "instanceState")
}

// releaseAddress removes a public IP and the rules on it.
func (s *Server) releaseAddress(id string) {
	s.store.remove("publicipaddresses", id)
	for _, r := range s.store.list("portforwardingrules", nil) {
		if str(r, "ipAddressId") == id {
			s.store.remove("portforwardingrules", str(r, "id"))
		}
	}
}

func (s *Server) planAcquire(in Entity) (effect, *apiError) {
	vpc, err := s.reference("vpcs", in, "vpcId")
	if err != nil {
		return nil, err
	}
	return func() (any, *apiError) {
		s.publicIP++
		ip := Entity{"id": newID(), "ipaddress": fmt.Sprintf("203.0.113.%d", 10+s.publicIP%240), "state": "Allocated",
			"vpcId": str(vpc, "id"), "vpcName": str(vpc, "name"), "zoneId": str(vpc, "zoneId"),
			"zoneName": str(vpc, "zoneName"), "purposes": []any{}, "ports": []any{}}
		s.store.put("publicipaddresses", ip)
		return copyEntity(ip), nil
	}, nil
}

func (s *Server) planRelease(id string) (effect, *apiError) {
	return s.onExisting("publicipaddresses", id, func(ip Entity) (any, *apiError) {
		snapshot := copyEntity(ip)
		s.releaseAddress(id)
		return snapshot, nil
	})
}

// port reads a port member, which travels as a JSON string of decimal digits.
func port(in Entity, key string, required bool) (string, *apiError) {
	v, ok := lookup(in, key)
	if !ok {
		if required {
			return "", badRequest("The member "+key+" is required", map[string]any{"field": key})
		}
		return "", nil
	}
	text, isText := v.(string)
	n, convErr := strconv.Atoi(text)
	if !isText || convErr != nil || n < 1 || n > 65535 {
		return "", badRequest("The member "+key+" must be a port number written as a JSON string",
			map[string]any{"field": key})
	}
	return text, nil
}

func (s *Server) planRuleCreate(in Entity) (effect, *apiError) {
	ip, err := s.reference("publicipaddresses", in, "ipAddressId")
	if err != nil {
		return nil, err
	}
	privateID := str(in, "privateIpId")
	var inst Entity
	for _, e := range s.store.list("instances", nil) {
		if privateID != "" && str(e, "ipAddressId") == privateID {
			inst = e
		}
	}
	if inst == nil {
		return nil, badRequest("The member privateIpId names no instance address", map[string]any{"field": "privateIpId", "id": privateID})
	}
	if str(inst, "vpcId") != str(ip, "vpcId") {
		return nil, badRequest("The public IP and the instance are not in the same VPC",
			map[string]any{"ipAddressId": str(ip, "id"), "privateIpId": privateID})
	}
	protocol := strings.ToUpper(str(in, "protocol"))
	if protocol != "TCP" && protocol != "UDP" {
		return nil, badRequest("The member protocol must be TCP or UDP", map[string]any{"field": "protocol"})
	}
	ports := map[string]string{}
	for _, key := range []string{"publicPortStart", "privatePortStart", "publicPortEnd", "privatePortEnd"} {
		p, err := port(in, key, strings.HasSuffix(key, "Start"))
		if err != nil {
			return nil, err
		}
		ports[key] = p
	}
	for _, key := range []string{"publicPort", "privatePort"} {
		if ports[key+"End"] == "" {
			ports[key+"End"] = ports[key+"Start"]
		}
	}
	for _, r := range s.store.list("portforwardingrules", nil) {
		if str(r, "ipAddressId") == str(ip, "id") && strings.EqualFold(str(r, "protocol"), protocol) &&
			str(r, "publicPortStart") == ports["publicPortStart"] {
			return nil, newAPIError(http.StatusConflict, "CONFLICT", "The public port "+ports["publicPortStart"]+
				" is already forwarded on "+str(ip, "ipaddress"), map[string]any{"ruleId": str(r, "id")})
		}
	}
	return func() (any, *apiError) {
		ip, ok := s.store.get("publicipaddresses", str(in, "ipAddressId"))
		if !ok {
			return nil, notFound("publicipaddresses", str(in, "ipAddressId"))
		}
		rule := copyEntity(in)
		rule["id"] = newID()
		for k, v := range ports {
			rule[k] = v
		}
		rule["ipAddress"] = str(ip, "ipaddress")
		rule["privateIp"] = str(inst, "ipAddress")
		rule["instanceId"] = str(inst, "id")
		rule["instanceName"] = str(inst, "name")
		rule["networkId"] = str(inst, "networkId")
		rule["vpcId"] = str(ip, "vpcId")
		rule["state"] = "Active"
		s.store.put("portforwardingrules", rule)
		ip["purposes"] = []any{"PortForwarding"}
		ip["instanceId"] = str(inst, "id")
		ip["ports"] = append(asList(ip["ports"]), ports["publicPortStart"])
		return copyEntity(rule), nil
	}, nil
}

func asList(v any) []any {
	l, _ := v.([]any)
	return l
}

// instanceActions change an instance's state; each returns the instance as it is after.
var instanceActions = map[string]func(s *Server, inst Entity, in Entity) *apiError{
	"start": func(s *Server, inst, _ Entity) *apiError {
		inst["state"] = "Running"
		if s.cfg.StartingGets > 0 {
			inst["state"] = "Starting"
			s.starting[str(inst, "id")] = s.cfg.StartingGets
		}
		return nil
	},
	"stop": func(s *Server, inst, _ Entity) *apiError {
		inst["state"] = "Stopped"
		return nil
	},
	"reboot": func(s *Server, inst, _ Entity) *apiError {
		inst["state"] = "Running"
		return nil
	},
	"recover": func(s *Server, inst, _ Entity) *apiError {
		if str(inst, "state") != "Destroyed" {
			return badRequest("Only a destroyed instance can be recovered", nil)
		}
		inst["state"] = "Stopped"
		return nil
	},
	"purge": func(s *Server, inst, _ Entity) *apiError {
		if str(inst, "state") != "Destroyed" {
			return badRequest("Only a destroyed instance can be purged", nil)
		}
		s.store.remove("instances", str(inst, "id"))
		return nil
	},
	"resetPassword": func(s *Server, inst, _ Entity) *apiError {
		inst["password"] = "pw-" + newID()[:8]
		return nil
	},
	"associateSSHKey": func(s *Server, inst, in Entity) *apiError {
		if str(in, "sshKeyName") == "" {
			return badRequest("The member sshKeyName is required", map[string]any{"field": "sshKeyName"})
		}
		inst["sshKeyName"] = str(in, "sshKeyName")
		return nil
	},
	"changeComputeOffering": func(s *Server, inst, in Entity) *apiError {
		key := "newComputeOfferingId"
		if str(in, key) == "" {
			key = "computeOfferingId"
		}
		offering, err := s.reference("computeofferings", in, key)
		if err != nil {
			return err
		}
		inst["computeOfferingId"] = str(offering, "id")
		inst["computeOfferingName"] = str(offering, "name")
		return nil
	},
	"createRecoveryPoint": func(s *Server, inst, in Entity) *apiError {
		inst["recoveryPoint"] = in["recoveryPoint"]
		return nil
	},
}

var volumeActions = map[string]func(s *Server, vol Entity, in Entity) *apiError{
	"attachToInstance": func(s *Server, vol, in Entity) *apiError {
		inst, err := s.reference("instances", in, "instanceId")
		if err != nil {
			return err
		}
		vol["instanceId"] = str(inst, "id")
		vol["instanceName"] = str(inst, "name")
		vol["instanceState"] = str(inst, "state")
		return nil
	},
	"detachFromInstance": func(s *Server, vol, _ Entity) *apiError {
		detach(vol)
		return nil
	},
}

func (s *Server) planAction(kind, operation, id string, in Entity) (effect, *apiError) {
	var action func(*Server, Entity, Entity) *apiError
	switch kind {
	case "instances":
		action = instanceActions[operation]
	case "volumes":
		action = volumeActions[operation]
	}
	if action == nil {
		return nil, badRequest("Unsupported operation "+operation+" on "+kind, map[string]any{"operation": operation})
	}
	if id == "" {
		return nil, badRequest("The operation "+operation+" needs an ID in the path", nil)
	}
	if e, ok := s.store.get(kind, id); ok && kind == "instances" && str(e, "state") == "Destroyed" &&
		operation != "recover" && operation != "purge" {
		return nil, badRequest("The instance is destroyed", map[string]any{"id": id})
	}
	return s.onExisting(kind, id, func(e Entity) (any, *apiError) {
		if err := action(s, e, in); err != nil {
			return nil, err
		}
		if operation != "start" {
			delete(s.starting, id)
		}
		return copyEntity(e), nil
	})
}
