// Errors with a user text, an identity and an optional wrapped cause.
//
// An Error is a cheap handle to an immutable node. Two handles are the same
// error when they point at the same node, so a sentinel declared once
// (`inline const base::Error ErrCancelled{"..."}`) is recognised with
// base::Is() through any depth of wrapping. Typed causes derive from
// ErrorNode and are recovered with base::As<T>().
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace base {

class ErrorNode {
 public:
  explicit ErrorNode(std::string text) : text_(std::move(text)) {}
  ErrorNode(std::string text, std::shared_ptr<const ErrorNode> cause)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  virtual ~ErrorNode() = default;

  const std::string& text() const { return text_; }
  const std::shared_ptr<const ErrorNode>& cause() const { return cause_; }

 private:
  std::string text_;
  std::shared_ptr<const ErrorNode> cause_;
};

class Error {
 public:
  // A new error with its own identity.
  explicit Error(std::string text) : node_(std::make_shared<const ErrorNode>(std::move(text))) {}
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // A new error of a typed node, e.g. Error::Make<kr4::DeviceError>("100").
  template <class Node, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::shared_ptr<const ErrorNode>(std::make_shared<const Node>(std::forward<Args>(args)...)));
  }

  // A new error with the given text that wraps `cause`: its identity and
  // typed nodes stay visible to base::Is and base::As.
  static Error Wrap(std::string text, const Error& cause) {
    return Error(std::make_shared<const ErrorNode>(std::move(text), cause.node_));
  }

  const std::string& text() const { return node_->text(); }
  const std::shared_ptr<const ErrorNode>& node() const { return node_; }

  // The wrapped cause, or nullptr.
  const std::shared_ptr<const ErrorNode>& cause() const { return node_->cause(); }

  // Identity, not text: two errors with equal texts are still different.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// True when err is target or wraps it at any depth.
bool Is(const Error& err, const Error& target);

// The first node of type T in err's chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const ErrorNode* n = err.node().get(); n != nullptr; n = n->cause().get()) {
    if (auto* t = dynamic_cast<const T*>(n)) return t;
  }
  return nullptr;
}

}  // namespace base
