// Package mcnflag holds the host's four create-flag types, registered with gob the way the host
// registers them, so that their names inside interface values are "*mcnflag.StringFlag" etc.
package mcnflag

import (
	"encoding/gob"
	"fmt"
)

// Flag is what the driver's GetCreateFlags reply holds: one of the four structs below.
type Flag interface {
	fmt.Stringer
	Default() interface{}
}

type StringFlag struct {
	Name   string
	Usage  string
	EnvVar string
	Value  string
}

func (f StringFlag) String() string       { return f.Name }
func (f StringFlag) Default() interface{} { return f.Value }

type StringSliceFlag struct {
	Name   string
	Usage  string
	EnvVar string
	Value  []string
}

func (f StringSliceFlag) String() string       { return f.Name }
func (f StringSliceFlag) Default() interface{} { return f.Value }

type IntFlag struct {
	Name   string
	Usage  string
	EnvVar string
	Value  int
}

func (f IntFlag) String() string       { return f.Name }
func (f IntFlag) Default() interface{} { return f.Value }

// BoolFlag has no default: a boolean option is false unless given.
type BoolFlag struct {
	Name   string
	Usage  string
	EnvVar string
}

func (f BoolFlag) String() string       { return f.Name }
func (f BoolFlag) Default() interface{} { return nil }

func init() {
	gob.Register(new(StringFlag))
	gob.Register(new(StringSliceFlag))
	gob.Register(new(IntFlag))
	gob.Register(new(BoolFlag))
}
