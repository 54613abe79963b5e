#pragma once
// Network namespaces for tests that need real ICMP: a lab creates namespaces with
// names unique to the process, links them with veth pairs, and removes everything it
// made when it is destroyed, also after a failed assertion. Namespaces left behind by
// a test process that died are swept away by the next lab.
//
// A thread enters a namespace with Netns::Enter; a socket opened there stays in that
// namespace after the thread returns to its own.
#include <memory>
#include <string>
#include <vector>

namespace hw::test {

class Netns {
 public:
  explicit Netns(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  // Runs `ip netns exec <name> <argv...>`; returns the exit status, output in *output.
  int Exec(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  // Moves the calling thread into the namespace until the returned guard ends.
  class Entered {
   public:
    explicit Entered(const std::string& name);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    bool ok() const { return ok_; }

   private:
    int original_ = -1;
    bool ok_ = false;
  };
  std::unique_ptr<Entered> Enter() const { return std::make_unique<Entered>(name_); }

 private:
  std::string name_;
};

class NetnsLab {
 public:
  NetnsLab();
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  // A new namespace with loopback up, or null (the reason is in Error()).
  Netns* Add(const std::string& tag);
  // A veth pair between a and b; each end gets its address ("10.1.2.1/24", or an IPv6
  // one, "2001:db8:1::1/64", which gets nodad) and is up.
  bool Link(Netns& a, const std::string& ifA, const std::string& addrA, Netns& b, const std::string& ifB,
            const std::string& addrB);
  // One more address on an interface in ns (IPv6 ones with nodad).
  bool AddAddress(Netns& ns, const std::string& ifName, const std::string& addr);
  const std::string& Error() const { return error_; }

 private:
  std::string prefix_;
  std::vector<std::unique_ptr<Netns>> spaces_;
  std::string error_;
};

// Runs argv (no shell); returns the exit status (-1 when it could not start).
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace hw::test
