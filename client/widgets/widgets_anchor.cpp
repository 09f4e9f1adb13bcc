// Keeps the widgets library non-empty while it has no other sources.
namespace orben { [[maybe_unused]] int widgets_anchor = 0; }
