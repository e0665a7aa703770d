// The tool's one way to the API: the client library's facade built from the account, its
// registry of typed services for the tables, and raw entity clients for --json. Everything the
// tool needs of how the library is put together is here.
#pragma once

#include <memory>
#include <string>

#include "cli/arguments.hpp"
#include "client/client.hpp"
#include "client/services/entity.hpp"
#include "client/services/vantro/resources.hpp"

namespace vantro::cli {

class ApiAccess {
  public:
    // Makes no request.
    explicit ApiAccess(const Account& account);

    const client::Resources& resources() const { return registry; }
    // The entity client of one entity type ("templates", ...), whose List and Get give the raw
    // JSON text of the reply's data.
    client::EntityApi entities(std::string entityType) const;

  private:
    Account account;
    client::VtrClient vtrClient;
    client::Resources registry;
};

}  // namespace vantro::cli
