// The six entity operations over the transport, and the common handling of their replies.
#include "client/services/entity.hpp"

#include "client/api/url.hpp"
#include "client/services/task.hpp"
#include "common/flow.hpp"

namespace vantro::client {

EntityApi::EntityApi(ApiClientPtr apiClient, std::shared_ptr<const TaskService> taskService,
                     std::string serviceCode, std::string environmentName, std::string entityType)
    : apiClient(std::move(apiClient)),
      taskService(std::move(taskService)),
      serviceCode(std::move(serviceCode)),
      environmentName(std::move(environmentName)),
      entityType(std::move(entityType)) {}

// Service code "a", environment "dev" and type "items" give "/services/a/dev/items".
std::string EntityApi::buildEndpoint() const {
    return "/services/" + serviceCode + "/" + environmentName + "/" + entityType;
}

// The common path of all six operations. An error from the request ends here, before any task is
// looked at.
Expected<std::string> EntityApi::call(VtrRequest request, bool followTask) const {
    return doSuccessful(*apiClient, request) | andThen([&](VtrResponse&& reply) {
               // Following a task blocks the caller until the task service is done with it. Naming
               // the type in the other branch gives both the same one, and the reply's data is
               // moved out because nothing reads it afterwards.
               return followTask ? taskService->PollResponse(reply)
                                 : Expected<std::string>(std::move(reply.Data));
           });
}

Expected<std::string> EntityApi::Create(const std::string& body, const Options& options) const {
    return call(VtrRequest{"POST", buildEndpoint(), body, options}, true);
}

Expected<std::string> EntityApi::Delete(const std::string& id, const std::string& body,
                                        const Options& options) const {
    // A refused ID ends the operation here, so no request goes out and no task is started.
    return withId(buildEndpoint(), id) | andThen([&](std::string endpoint) {
               return call(VtrRequest{"DELETE", std::move(endpoint), body, options}, true);
           });
}

Expected<std::string> EntityApi::Execute(const std::string& id, const std::string& operation,
                                         const std::string& body, const Options& options) const {
    // Works on a copy because the caller's options are const. The assignment comes after the copy,
    // so the argument wins: options that already hold "operation" as "stop", called with "start",
    // send "start".
    Options withOperation = options;
    withOperation["operation"] = operation;
    // An action on the endpoint itself would act on every entity of the type.
    return withId(buildEndpoint(), id) | andThen([&](std::string endpoint) {
               // The step runs at most once, so the copied options can be moved into the request.
               return call(VtrRequest{"POST", std::move(endpoint), body, std::move(withOperation)},
                           true);
           });
}

Expected<std::string> EntityApi::Get(const std::string& id, const Options& options) const {
    // An empty ID asks for the collection itself.
    return idOrEndpoint(buildEndpoint(), id, "/") | andThen([&](std::string endpoint) {
               return call(VtrRequest{"GET", std::move(endpoint), std::nullopt, options}, false);
           });
}

// Reading starts no change, so the reply's data is the answer and no task is followed. The reader
// must live until the call returns.
Expected<std::string> EntityApi::List(const Options& options, DataReader* reader) const {
    return call(VtrRequest{"GET", buildEndpoint(), std::nullopt, options, reader}, false);
}

Expected<std::string> EntityApi::Update(const std::string& id, const std::string& body,
                                        const Options& options) const {
    return withId(buildEndpoint(), id) | andThen([&](std::string endpoint) {
               return call(VtrRequest{"PUT", std::move(endpoint), body, options}, true);
           });
}

bool isNotFound(const Error& error) {
    const auto* response = error.as<VtrErrorResponse>();
    // The null test must come first, as the error may be of another kind. A plain 404 reply gives
    // true, a 500 gives false, and a 404 that is also a TaskReplyError gives false.
    return response != nullptr && response->StatusCode == 404 &&
           error.as<TaskReplyError>() == nullptr;
}

}  // namespace vantro::client
