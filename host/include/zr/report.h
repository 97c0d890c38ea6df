// What an algorithm tells the world while it runs, taken as an argument so that the algorithm
// needs no host: the module passes a HostReport (zr/host_report.h), a test a RecordingReport.
// Host-free.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace zr {

class Report {
 public:
  virtual ~Report() = default;
  // A line for the log.
  virtual void information(const std::string& line) = 0;
  // A message the user must see (a message box in the host).
  virtual void warning(const std::string& message) = 0;
  // The work is running (true) or has stopped (false): the host's busy cursor.
  virtual void progress(bool working) = 0;
  // Intermediate results are ready to be shown: repaint the active window.
  virtual void repaint() = 0;
  // A yes/no question; the plug-in answers it from its settings (or asks the user).
  virtual bool question(const std::string& text) = 0;
};

// Records everything in order; questions are answered from a queue, then with a default.
class RecordingReport : public Report {
 public:
  enum class Kind { Information, Warning, Progress, Repaint, Question };
  struct Event {
    Kind kind;
    std::string text;  // the line, message or question; "on"/"off" for progress; "" for repaint
    bool operator==(const Event&) const = default;
  };

  explicit RecordingReport(bool defaultAnswer = false) : defaultAnswer_(defaultAnswer) {}

  void information(const std::string& line) override {
    events_.push_back({Kind::Information, line});
  }
  void warning(const std::string& message) override { events_.push_back({Kind::Warning, message}); }
  void progress(bool working) override {
    events_.push_back({Kind::Progress, working ? "on" : "off"});
  }
  void repaint() override { events_.push_back({Kind::Repaint, ""}); }
  bool question(const std::string& text) override {
    events_.push_back({Kind::Question, text});
    if (answers_.empty()) return defaultAnswer_;
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  // The answer to the next question not yet asked.
  void queueAnswer(bool answer) { answers_.push_back(answer); }

  const std::vector<Event>& events() const { return events_; }
  // The texts of one kind of event, in order.
  std::vector<std::string> texts(Kind kind) const {
    std::vector<std::string> out;
    for (const Event& e : events_)
      if (e.kind == kind) out.push_back(e.text);
    return out;
  }
  std::vector<std::string> lines() const { return texts(Kind::Information); }
  std::vector<std::string> warnings() const { return texts(Kind::Warning); }
  std::size_t count(Kind kind) const { return texts(kind).size(); }
  void clear() { events_.clear(); }

 private:
  std::vector<Event> events_;
  std::deque<bool> answers_;
  bool defaultAnswer_;
};

}  // namespace zr
