#include "quorbel/harness/sections.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "checks/recorded_failures.hpp"
#include "checks/section_passes.hpp"
#include "quorbel/harness/check.hpp"

namespace quorbel::harness {

// A section met by some run of the body.
struct SectionNode {
  SectionNode* parent = nullptr;
  std::string name;
  SourceLocation where;
  std::vector<std::unique_ptr<SectionNode>> children;  // in the order they were met
  std::size_t child_entered_on = 0;  // the last run that entered one of its children
  bool finished = false;             // it has run, and every section inside it
};

// The sections of one call of a test body, and the state of its current run.
struct SectionTree {
  SectionNode root;  // the body itself
  SectionNode* current = &root;
  std::size_t pass = 1;
  // The outermost section entered in this run: its context line shows the
  // path of `current`.
  Section* shown = nullptr;
  // The last section that an exception left, while it unwinds further out.
  const SectionNode* left_early = nullptr;
  bool progressed = false;  // this run met a new section or finished one
  bool ended_early = false;
};

namespace {

// The SectionPasses of the body this thread runs, if any.
thread_local SectionPasses* passes_of_this_thread = nullptr;

bool all_finished(const SectionNode& node) {
  return std::ranges::all_of(node.children, [](const auto& child) { return child->finished; });
}

// "outer > inner": the names from the body's outermost section to `node`.
std::string path_of(const SectionNode& node) {
  std::vector<const SectionNode*> nodes;
  for (const SectionNode* at = &node; at->parent != nullptr; at = at->parent) nodes.push_back(at);
  std::string path;
  for (auto at = nodes.rbegin(); at != nodes.rend(); ++at) {
    if (!path.empty()) path += " > ";
    path += (*at)->name;
  }
  return path;
}

bool same_position(SourceLocation a, SourceLocation b) {
  return a.line() == b.line() && a.column() == b.column() &&
         std::string_view(a.file_name()) == std::string_view(b.file_name());
}

// The child of `parent` at `where` named `name`, added when it is new.
SectionNode& child_of(SectionTree& tree, SectionNode& parent, SourceLocation where,
                      std::string_view name) {
  for (const auto& child : parent.children) {
    if (same_position(child->where, where) && child->name == name) return *child;
  }
  auto child = std::make_unique<SectionNode>();
  child->parent = &parent;
  child->name = std::string(name);
  child->where = where;
  parent.children.push_back(std::move(child));
  tree.progressed = true;
  return *parent.children.back();
}

}  // namespace

SectionPasses::SectionPasses() noexcept : previous_(passes_of_this_thread) {
  passes_of_this_thread = this;
}

SectionPasses::~SectionPasses() {
  passes_of_this_thread = previous_;
}

SectionTree& SectionPasses::tree() {
  if (tree_ == nullptr) tree_ = std::make_unique<SectionTree>();
  return *tree_;
}

SectionPasses::Next SectionPasses::next() {
  SectionTree& tree = *tree_;
  // Sections left to run; or an exception left a section, and what the body
  // holds after it (its siblings, those of the sections around it) is not
  // known yet.
  if (all_finished(tree.root) && !tree.ended_early) return Next::done;
  if (!tree.progressed) return Next::stuck;
  tree.current = &tree.root;
  tree.shown = nullptr;
  tree.left_early = nullptr;
  tree.progressed = false;
  tree.ended_early = false;
  ++tree.pass;
  return Next::again;
}

void SectionPasses::record_unreached() const {
  const SectionNode* node = &tree_->root;
  for (;;) {
    const auto left =
        std::ranges::find_if(node->children, [](const auto& child) { return !child->finished; });
    if (left == node->children.end()) break;
    node = left->get();
  }
  raise_failure(CheckMode::record, node->where,
                "section " + path_of(*node) + " was not run: run " + std::to_string(tree_->pass) +
                    " of the body did not reach it (the body runs from the top for each "
                    "section, and must reach its sections the same way every time)");
}

Section::Section(SectionSite site, debug_text::TextView name) {
  SectionPasses* passes = passes_of_this_thread;
  if (passes == nullptr) {
    raise_failure(CheckMode::fatal, site.where,
                  "QB_SECTION on a thread other than its test body's, which alone runs "
                  "sections: " +
                      std::string(std::string_view(name)));
  }
  SectionTree& tree = passes->tree();
  SectionNode& parent = *tree.current;
  SectionNode& node = child_of(tree, parent, site.where, name);
  // One section of a level a run: the others wait for runs of their own.
  if (node.finished || parent.child_entered_on == tree.pass) return;
  parent.child_entered_on = tree.pass;
  tree.current = &node;
  node_ = &node;
  tree_ = &tree;
  exceptions_ = std::uncaught_exceptions();
  if (tree.shown == nullptr) {
    tree.shown = this;
    ContextNode::where = site.where;
    ContextNode::write = &Section::write_path;
    enter_context(*this);
  } else {
    shown_before_ = tree.shown->ContextNode::where;
    tree.shown->ContextNode::where = site.where;
  }
}

void Section::leave() noexcept {
  SectionTree& tree = *tree_;
  SectionNode& node = *node_;
  if (std::uncaught_exceptions() > exceptions_) {
    // The section the exception came from has run (what it left undone is
    // not run); those it passes through on its way out have more to show.
    const bool innermost = tree.left_early == nullptr || tree.left_early->parent != &node;
    node.finished = innermost;
    tree.left_early = &node;
    tree.ended_early = true;
  } else {
    node.finished = all_finished(node);
    tree.left_early = nullptr;
  }
  if (node.finished) tree.progressed = true;
  tree.current = node.parent;
  if (tree.shown == this) {
    leave_context(*this);
    tree.shown = nullptr;
  } else {
    tree.shown->ContextNode::where = shown_before_;
  }
}

void Section::write_path(const ContextNode& node, ContextLine& line) {
  const auto& section = static_cast<const Section&>(node);
  line.write("section ", path_of(*section.tree_->current));
}

}  // namespace quorbel::harness
