#include "json/value.h"

namespace json {
namespace {

bool HasElements(const Value& value) {
  if (const Array* array = value.AsArray()) return !array->empty();
  if (const Object* object = value.AsObject()) return !object->empty();
  return false;
}

// Moves the non-empty containers among the elements of `value` to `pending`;
// what remains in `value` is one level deep.
void DetachNested(Value& value, std::vector<Value>& pending) {
  if (Array* array = value.AsArray()) {
    for (Value& element : *array) {
      if (HasElements(element)) pending.push_back(std::move(element));
    }
  } else if (Object* object = value.AsObject()) {
    for (auto& member : *object) {
      if (HasElements(member.second)) pending.push_back(std::move(member.second));
    }
  }
}

}  // namespace

Value::~Value() {
  if (!HasElements(*this)) return;
  std::vector<Value> pending;
  DetachNested(*this, pending);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    DetachNested(next, pending);
    // `next` now holds only leaves and emptied containers: destroying it
    // goes one level down at most.
  }
}

const Value* Value::Find(std::string_view key) const {
  const Object* object = AsObject();
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

}  // namespace json
