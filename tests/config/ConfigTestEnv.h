#pragma once
// A clean configuration state for every test: a fresh settings record, an empty host
// table, a private folder for the store, the files and a machine id of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigImage.h"
#include "core/HostGroup.h"
#include "core/Settings.h"

namespace hw::test {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (hostGroups[0] == nullptr) {
      ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    }
    ClearHosts(0);
    currentSettings = std::make_unique<Settings>();
    hostsChanged = false;
    configImageLength = 0;
    char tmpl[] = "/tmp/hw-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    machineId = dir + "/machine-id";
    WriteFile(machineId, "0123456789abcdef0123456789abcdef\n");
    storePath = dir + "/store/registry.db";
  }
  void TearDown() override {
    ClearHosts(0);
    std::filesystem::remove_all(dir);
  }

  static void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  }
  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Everything a reader may change, as the writer sees it: settings, recipients, hosts.
  static std::vector<uint8_t> Snapshot() {
    uint32_t keep = configImageLength;
    std::vector<uint8_t> buf(4 << 20);
    int64_t n = WriteConfigImage(buf.data(), buf.size());
    configImageLength = keep;
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

  static HostRecord* Host(uint32_t row) { return hostGroups[0]->Slot(RowToSlot[row]); }

  static HostRecord* AddNamedHost(const std::string& name, uint32_t address) {
    HostRecord* h = AddHost(0);
    h->name = name;
    h->ipAddress = address;
    return h;
  }

  std::string dir;
  std::string machineId;
  std::string storePath;
};

}  // namespace hw::test
