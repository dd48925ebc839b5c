// The panel's USB serial link.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "transport/transport.h"
#include "transport/tty.h"

namespace transport {

// An open serial port to a panel, from OpenSerial until Close.
class Serial : public Transport {
 public:
  explicit Serial(Tty tty) : tty_(std::move(tty)) {}

  BulkResult Bulk(const std::string& command, std::string_view block, std::chrono::nanoseconds timeout) override;
  base::Status Close() override;
  base::Result<std::string> Exchange(const Request& request) override;
  core::ConnKind Kind() const override { return core::ConnKind::USB; }
  base::Result<std::string> Upload(const std::string& header, std::string_view data, const Progress& progress,
                                   std::chrono::nanoseconds timeout) override;

  // The device path the port was opened with.
  const std::string& Name() const { return tty_.name(); }

 private:
  // Reads until Complete() finds a reply, the reply grows too long or the deadline passes.
  base::Result<std::string> collect(std::chrono::nanoseconds timeout, bool isLong, const std::string& label,
                                    bool quotable);
  base::Status usable() const;

  Tty tty_;
};

// Opens the port at 115200 baud for exclusive use, lets it settle and throws away stale input.
// "cannot open <name>: ..." on failure; a port held by another program keeps ErrPortBusy as its cause.
base::Result<std::unique_ptr<Serial>> OpenSerial(const std::string& name);

// Opens the port at 1200 baud and drops DTR: the panel then restarts into its USB boot drive.
base::Status Touch1200(const std::string& name);

}  // namespace transport
