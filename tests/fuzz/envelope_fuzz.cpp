// A reply body as the API (or anything posing as it) sends it, decoded as the envelope and as a
// task: both decoders agree on what they keep, and raw members are the body's own bytes. Records
// read in the envelope's pass are the records that the data's own decoding gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/api/response.hpp"
#include "client/services/task.hpp"
#include "json/codec.hpp"

namespace {

bool sameResponse(const vantro::client::VtrResponse& a, const vantro::client::VtrResponse& b) {
    if (a.TaskId != b.TaskId || a.TaskStatus != b.TaskStatus || a.StatusCode != b.StatusCode ||
        a.Data != b.Data || a.MetaData != b.MetaData || a.Errors.size() != b.Errors.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.Errors.size(); ++i) {
        if (a.Errors[i].ErrorCode != b.Errors[i].ErrorCode ||
            a.Errors[i].Message != b.Errors[i].Message ||
            a.Errors[i].Context != b.Errors[i].Context) {
            return false;
        }
    }
    return true;
}

bool within(std::string_view part, std::string_view whole) {
    return part.empty() || whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantro::client;
    if (size == 0) {
        return 0;
    }
    // The first byte picks a 2xx or a refusal, so that both paths of the missing-errors rule run.
    const int status = data[0] % 2 == 0 ? 200 : 404;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto copied =
        NewVtrResponse(HttpReply{status, std::to_string(status), body, std::nullopt});
    const auto moved =
        NewVtrResponse(HttpReply{status, std::to_string(status), body, std::nullopt});
    if (copied.has_value() != moved.has_value()) {
        std::abort();
    }
    if (copied && (!sameResponse(*copied, *moved) || !within(copied->Data, body))) {
        std::abort();
    }
    if (!copied && copied.error().text() != moved.error().text()) {
        std::abort();
    }
    vantro::json::ListReader<VtrError> reader;
    DataReader inPassReader{&reader.events()};
    const auto once = NewVtrResponse(HttpReply{status, std::to_string(status), body, std::nullopt},
                                     &inPassReader);
    if (once.has_value() != copied.has_value() ||
        (once &&
         (once->TaskId != copied->TaskId || once->Errors.size() != copied->Errors.size()))) {
        std::abort();
    }
    if (once && inPassReader.read) {
        const std::vector<VtrError> inPass = reader.take();
        const std::vector<VtrError> alone = vantro::json::decodeList<VtrError>(copied->Data);
        if (inPass.size() != alone.size()) {
            std::abort();
        }
        for (std::size_t i = 0; i < alone.size(); ++i) {
            if (inPass[i].ErrorCode != alone[i].ErrorCode ||
                inPass[i].Message != alone[i].Message || inPass[i].Context != alone[i].Context) {
                std::abort();
            }
        }
    }
    const Task task = parseTask(body);
    if (!within(task.Result, body) || task.Result == "null") {
        std::abort();
    }
    return 0;
}
