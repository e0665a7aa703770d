// Decoding the reply envelope, and the text of an error response.
#include "client/api/response.hpp"

#include "json/codec.hpp"
#include "json/writer.hpp"

namespace vantro::client {

std::string VtrErrorResponse::Error() const {
    std::string out = "[ERROR] Received HTTP status code " + std::to_string(StatusCode) + "\n";
    for (const VtrError& e : Errors) {
        out += "[ERROR] Error Code: " + e.ErrorCode + ", Message: " + e.Message + ", Context: ";
        if (e.Context) {
            json::appendObject(out, *e.Context);
        } else {
            out += "null";
        }
        out += '\n';
    }
    return out;
}

namespace {

Error unexpectedStatusText(const std::string& status) {
    return Error("Unexpected. Received status " + status + " but no errors in response body");
}

}  // namespace

Error unexpectedStatus(const VtrResponse& r) {
    return unexpectedStatusText(r.StatusText.empty() ? std::to_string(r.StatusCode) : r.StatusText);
}

namespace {

// The envelope as the body holds it. Its members are looked up by exact name; "data" and "errors"
// stay views into the body, so that an absent list of errors can be told from an empty one and
// "data" need not be copied.
struct Envelope {
    std::string TaskId;
    std::string TaskStatus;
    std::optional<std::string_view> Data;
    json::Object MetaData;
    std::optional<std::string_view> Errors;
};

}  // namespace
}  // namespace vantro::client

template <>
inline constexpr auto vantro::json::json_keys<vantro::client::Envelope> = vantro::json::Keys::Exact;

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Envelope> = std::tuple{
    field("taskId", &vantro::client::Envelope::TaskId),
    field("taskStatus", &vantro::client::Envelope::TaskStatus),
    raw("data", &vantro::client::Envelope::Data),
    field("metadata", &vantro::client::Envelope::MetaData),
    raw("errors", &vantro::client::Envelope::Errors),
};

namespace vantro::client {
namespace {

Envelope envelopeOf(const std::string& body, DataReader* reader) {
    if (reader == nullptr || reader->events == nullptr) {
        return json::decode<Envelope>(body);
    }
    return json::decode<Envelope>(body, "data", *reader->events, reader->read);
}

// `owned`, when given, is the reply body itself, which "data" may take over instead of a copy.
Expected<VtrResponse> decodeEnvelope(const HttpReply& response, std::string* owned,
                                     DataReader* reader) {
    VtrResponse r;
    r.StatusCode = response.statusCode;
    r.StatusText = response.status;
    if (owned != nullptr && owned->capacity() < owned->size() + json::kReadSlack) {
        owned->reserve(owned->size() + json::kReadSlack);  // read where it lies, not copied
    }
    // A body that is not a JSON object counts as an object with no members.
    Envelope envelope = envelopeOf(response.body, reader);
    r.TaskId = std::move(envelope.TaskId);
    r.TaskStatus = std::move(envelope.TaskStatus);
    r.MetaData = std::move(envelope.MetaData);
    if (envelope.Errors) {
        r.Errors = json::decodeList<VtrError>(*envelope.Errors);
    } else if (r.IsError()) {
        return fail(unexpectedStatusText(response.status));
    }
    const std::optional<std::string_view> data = envelope.Data;
    if (reader != nullptr && reader->read && !r.IsError()) {
        // The records are the reader's: a copy of their text would only be thrown away.
    } else if (data && owned != nullptr) {
        // Large list replies are nearly all "data": trim the body in place rather than copy it.
        const auto begin = static_cast<std::size_t>(data->data() - owned->data());
        const std::size_t length = data->size();
        owned->resize(begin + length);
        owned->erase(0, begin);
        r.Data = std::move(*owned);
    } else if (data) {
        r.Data = std::string(*data);
    }
    return r;
}

}  // namespace

Expected<VtrResponse> NewVtrResponse(const HttpReply& response, DataReader* reader) {
    return decodeEnvelope(response, nullptr, reader);
}

Expected<VtrResponse> NewVtrResponse(HttpReply&& response, DataReader* reader) {
    return decodeEnvelope(response, &response.body, reader);
}

}  // namespace vantro::client
