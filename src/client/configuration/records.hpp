// The records of the configuration collections. They nest into each other (an environment holds
// an organization, a role holds an environment, ...), so they are declared together; the nesting
// that recurs goes through lists, which keeps every value finite.
//
// Unlike the resource records, nested records are always written, and so are lists: as null when
// never set, as [] when set but empty.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/fields.hpp"

// Clang instantiates the constexpr destructor of a list where a member initializer names it,
// which needs a record that is declared further down; GCC waits until the record is complete.
// Clang builds leave those members without an initializer (they default to empty all the same).
#if defined(__clang__)
#define VANTRO_NESTED_INIT
#else
#define VANTRO_NESTED_INIT \
    {}
#endif

namespace vantro::client {

struct User;
struct Role;
struct Environment;

struct Organization {
    std::string Id{};
    std::string Name{};
    std::string EntryPoint{};
    std::optional<std::vector<User>> Users VANTRO_NESTED_INIT;
    std::optional<std::vector<Environment>> Environments VANTRO_NESTED_INIT;
    std::optional<std::vector<Role>> Roles VANTRO_NESTED_INIT;
    friend bool operator==(const Organization&, const Organization&) = default;
};

struct ServiceConnection {
    std::string Id{};
    std::string Name{};
    std::string ServiceCode{};
    friend bool operator==(const ServiceConnection&, const ServiceConnection&) = default;
};

struct User {
    std::string Id{};
    std::string Username{};
    std::optional<std::vector<Role>> Roles VANTRO_NESTED_INIT;
    client::Organization Organization VANTRO_NESTED_INIT;
    friend bool operator==(const User&, const User&) = default;
};

struct Environment {
    std::string Id{};
    std::string Name{};
    std::string Description{};
    client::Organization Organization VANTRO_NESTED_INIT;
    client::ServiceConnection ServiceConnection{};
    std::optional<std::vector<User>> Users VANTRO_NESTED_INIT;
    std::optional<std::vector<Role>> Roles VANTRO_NESTED_INIT;
    friend bool operator==(const Environment&, const Environment&) = default;
};

struct Role {
    std::string Id{};
    std::string Name{};
    client::Environment Environment VANTRO_NESTED_INIT;
    std::optional<std::vector<User>> Users VANTRO_NESTED_INIT;
    client::Organization Organization VANTRO_NESTED_INIT;
    friend bool operator==(const Role&, const Role&) = default;
};

}  // namespace vantro::client

#undef VANTRO_NESTED_INIT

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Organization> = std::tuple{
    field("id", &client::Organization::Id),
    field("name", &client::Organization::Name),
    field("entryPoint", &client::Organization::EntryPoint),
    field("users", &client::Organization::Users, Write::Always),
    field("environments", &client::Organization::Environments, Write::Always),
    field("roles", &client::Organization::Roles, Write::Always),
};

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::ServiceConnection> = std::tuple{
    field("id", &client::ServiceConnection::Id),
    field("name", &client::ServiceConnection::Name),
    field("serviceCode", &client::ServiceConnection::ServiceCode),
};

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::User> = std::tuple{
    field("id", &client::User::Id),
    field("username", &client::User::Username),
    field("roles", &client::User::Roles, Write::Always),
    field("organization", &client::User::Organization, Write::Always),
};

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Environment> = std::tuple{
    field("id", &client::Environment::Id),
    field("name", &client::Environment::Name),
    field("description", &client::Environment::Description),
    field("organization", &client::Environment::Organization, Write::Always),
    field("serviceConnection", &client::Environment::ServiceConnection, Write::Always),
    field("users", &client::Environment::Users, Write::Always),
    field("roles", &client::Environment::Roles, Write::Always),
};

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Role> = std::tuple{
    field("id", &client::Role::Id),
    field("name", &client::Role::Name),
    field("environment", &client::Role::Environment, Write::Always),
    field("users", &client::Role::Users, Write::Always),
    field("organization", &client::Role::Organization, Write::Always),
};
