// Package rpcdriver holds the host's option bag as it travels to SetConfigFromFlags: an
// interface value holding *rpcdriver.RPCFlags, registered with gob the way the host does.
package rpcdriver

import "encoding/gob"

// DriverOptions is the host's option-bag interface; the host sends a pointer to a value of this
// interface type, so the argument is an interface value on the wire.
type DriverOptions interface {
	String(key string) string
	StringSlice(key string) []string
	Int(key string) int
	Bool(key string) bool
}

// RPCFlags maps option names to their values: string, bool, int or []string.
type RPCFlags struct {
	Values map[string]interface{}
}

func (r RPCFlags) Get(key string) interface{} { return r.Values[key] }

func (r RPCFlags) String(key string) string {
	v, _ := r.Values[key].(string)
	return v
}

func (r RPCFlags) StringSlice(key string) []string {
	v, _ := r.Values[key].([]string)
	return v
}

func (r RPCFlags) Int(key string) int {
	v, _ := r.Values[key].(int)
	return v
}

func (r RPCFlags) Bool(key string) bool {
	v, _ := r.Values[key].(bool)
	return v
}

func init() {
	gob.Register(new(RPCFlags))
}
