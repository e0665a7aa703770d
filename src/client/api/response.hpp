// The reply envelope of the API and the error values made from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/api/http_message.hpp"
#include "common/error.hpp"
#include "json/fields.hpp"
#include "json/value.hpp"

namespace vantro::json::detail {
class Events;
}

namespace vantro::client {

struct VtrError {
    std::string ErrorCode;
    std::string Message;
    std::optional<json::Object> Context;  // absent: written as null in the error text
};

struct VtrResponse {
    std::string TaskId;
    std::string TaskStatus;
    int StatusCode = 0;
    std::string Data;  // raw JSON text of "data", byte for byte
    std::vector<VtrError> Errors;
    json::Object MetaData;
    // The status line's code and reason as received ("404 Not Found"), for the error texts of
    // the callers that judge the status themselves; not part of the error response.
    std::string StatusText;

    bool IsError() const { return StatusCode < 200 || StatusCode > 299; }
};

// A reply outside 2xx, or a task reported FAILED in the first reply. Callers ask for it with
// error.as<VtrErrorResponse>() and read its StatusCode.
struct VtrErrorResponse : ErrorDetail {
    std::string TaskId;
    std::string TaskStatus;
    int StatusCode = 0;
    std::string Data;
    std::vector<VtrError> Errors;
    json::Object MetaData;

    VtrErrorResponse() = default;
    explicit VtrErrorResponse(const VtrResponse& r)
        : TaskId(r.TaskId),
          TaskStatus(r.TaskStatus),
          StatusCode(r.StatusCode),
          Data(r.Data),
          Errors(r.Errors),
          MetaData(r.MetaData) {}

    std::string Error() const override;
};

// "Unexpected. Received status <status text> but no errors in response body": a reply outside
// 2xx with no errors to show. A status text never received (a hand-made reply) is its code.
Error unexpectedStatus(const VtrResponse& r);

// Where the records of a reply's "data" go while its envelope is read, so that a large list is
// read in the one pass over the reply (json::ListReader gives the events).
struct DataReader {
    json::detail::Events* events = nullptr;
    // Set when the events told "data" as its own decoding would read it; a 2xx reply's Data is
    // then left empty, the records being the reader's.
    bool read = false;
};

// The envelope of one reply: "taskId", "taskStatus", "data" (kept as raw text, and told to
// `reader` when given), "metadata" and "errors". A non-2xx reply without "errors" is the plain
// error "Unexpected. Received status <status> but no errors in response body".
Expected<VtrResponse> NewVtrResponse(const HttpReply& response, DataReader* reader = nullptr);
// May take over the body's memory.
Expected<VtrResponse> NewVtrResponse(HttpReply&& response, DataReader* reader = nullptr);

}  // namespace vantro::client

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::VtrError> = std::tuple{
    field("errorCode", &vantro::client::VtrError::ErrorCode),
    field("message", &vantro::client::VtrError::Message),
    field("context", &vantro::client::VtrError::Context),
};
