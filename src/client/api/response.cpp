// Decoding the reply envelope, and the text of an error response.
#include "client/api/response.hpp"

#include "json/codec.hpp"
#include "json/document.hpp"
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

// `owned`, when given, is the reply body itself, which "data" may take over instead of a copy.
Expected<VtrResponse> decodeEnvelope(const HttpReply& response, std::string* owned) {
    VtrResponse r;
    r.StatusCode = response.statusCode;
    r.StatusText = response.status;
    // A body that is not a JSON object counts as an object with no members.
    const json::RawMembers envelope = json::rawMembers(response.body);
    if (auto v = envelope.find("taskId")) {
        if (auto s = json::parseValue(*v); s && s->get<std::string>() != nullptr) {
            r.TaskId = *s->get<std::string>();
        }
    }
    if (auto v = envelope.find("taskStatus")) {
        if (auto s = json::parseValue(*v); s && s->get<std::string>() != nullptr) {
            r.TaskStatus = *s->get<std::string>();
        }
    }
    std::optional<std::string_view> data = envelope.find("data");
    if (auto v = envelope.find("metadata")) {
        if (auto m = json::parseValue(*v); m && m->get<json::Object>() != nullptr) {
            r.MetaData = std::move(*std::get_if<json::Object>(&m->data));
        }
    }
    const auto errors = envelope.find("errors");
    if (errors) {
        r.Errors = json::decodeList<VtrError>(*errors);
    } else if (r.IsError()) {
        return fail(unexpectedStatusText(response.status));
    }
    if (data && owned != nullptr) {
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

Expected<VtrResponse> NewVtrResponse(const HttpReply& response) {
    return decodeEnvelope(response, nullptr);
}

Expected<VtrResponse> NewVtrResponse(HttpReply&& response) {
    return decodeEnvelope(response, &response.body);
}

}  // namespace vantro::client
