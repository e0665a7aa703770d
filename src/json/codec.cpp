// The decoder's dispatch of the reader's events to its frames.
#include "json/codec.hpp"

namespace vantro::json::detail {

namespace {

Slot skipElement(Decoder&, Frame&) {
    return Slot{};
}

void skipKey(Decoder&, Frame& f, std::string_view) {
    f.next = Slot{};
}

}  // namespace

const FrameOps Decoder::skipOps{&skipKey, &skipElement, nullptr};

void Decoder::clear() {
    rootTaken = false;
    path.clear();
    frames.clear();
}

void Decoder::push(const FrameOps* ops, void* target, const void* index) {
    Frame f;
    f.ops = ops;
    f.target = target;
    f.index = index;
    f.pathBase = path.size();
    f.offset = offset;
    frames.push_back(f);
}

// The slot of the value that arrives: the root, an array's next element or the member whose
// key came last.
Slot Decoder::slotForValue() {
    if (frames.empty()) {
        if (rootTaken) {
            return Slot{};
        }
        rootTaken = true;
        return root;
    }
    Frame& f = frames.back();
    return f.ops->element != nullptr ? f.ops->element(*this, f) : f.next;
}

void Decoder::scalar(const Scalar& s) {
    const Slot slot = slotForValue();
    if (slot.ops != nullptr) {
        slot.ops->scalar(*this, slot.target, s);
    }
}

void Decoder::key(std::string_view k) {
    Frame& f = frames.back();
    f.ops->key(*this, f, k);
}

void Decoder::start(Kind container) {
    const Slot slot = slotForValue();
    if (slot.ops != nullptr) {
        slot.ops->start(*this, slot.target, container);
    } else {
        skip();
    }
}

void Decoder::end() {
    Frame& f = frames.back();
    if (f.ops->end != nullptr) {
        f.ops->end(*this, f);
    }
    frames.pop_back();
}

void Decoder::mismatch(Kind found, const Scalar* s, std::string_view expected) {
    if (report == nullptr) {
        return;
    }
    std::string text(kindName(found));
    if (s != nullptr && (found == Kind::Integer || found == Kind::Number)) {
        text += ' ';
        text += numberText(*s);
    }
    report->mismatches.push_back("cannot unmarshal " + text + " into field " + path + " of type " +
                                 std::string(expected));
    report->details.push_back(Mismatch{path, std::string(kindName(found)), std::string(expected)});
}

Slot ValueFrames::element(Decoder&, Frame& f) {
    return slotOf(static_cast<Value::Array*>(f.target)->emplace_back());
}

void ValueFrames::key(Decoder&, Frame& f, std::string_view key) {
    auto& o = *static_cast<Object*>(f.target);
    f.next = slotOf(o.insert_or_assign(std::string(key), Value()).first->second);
}

const FrameOps ValueFrames::arrayOps{nullptr, &ValueFrames::element, nullptr};
const FrameOps ValueFrames::objectOps{&ValueFrames::key, nullptr, nullptr};

}  // namespace vantro::json::detail
