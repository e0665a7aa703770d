// What every resource service of one service code and environment shares: the entity client
// bound to its entity type, and the reading operations implemented once over it.
//
// The records of the services are plain values whose members all carry an initializer, so that a
// designated initializer may name just the members it sets (the bodies of the actions that send
// one field are written that way).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/api/api.hpp"
#include "client/services/entity.hpp"
#include "client/services/steps.hpp"
#include "common/error.hpp"

namespace vantro::client {

template <class T, class Interface>
class ResourceApi : public Interface {
  public:
    explicit ResourceApi(std::shared_ptr<const EntityService> entityService)
        : entityService(std::move(entityService)) {}

    Expected<T> Get(const std::string& id) const override {
        return steps::read<T>(*entityService, id);
    }
    Expected<std::vector<T>> List() const override { return ListWithOptions(Options{}); }
    // Not an override for every interface: the public-IP interface leaves it to the
    // implementation.
    virtual Expected<std::vector<T>> ListWithOptions(const Options& options) const {
        return steps::list<T>(*entityService, options);
    }

  protected:
    const std::shared_ptr<const EntityService> entityService;
};

}  // namespace vantro::client
