#pragma once
// The test program takes over every heap allocation of the code linked into
// it (operator new in all its forms; malloc, calloc and realloc through the
// linker's --wrap), so that allocations can be made to fail from a point on.
namespace failing_allocations {

// From now on, allow this many allocations, then fail every further one.
void FailAfter(int successes);
void StopFailing();
// Allocations failed since the last FailAfter.
int Failed();

// The threads runtime takes a few locks' memory when they are first used, and
// can't bear to be refused it: an exception thrown and caught first, once
// with memory and once without, has them in place before anything fails.
void WarmUp();

class Scope {
public:
    explicit Scope(int successes) { FailAfter(successes); }
    ~Scope() { StopFailing(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace failing_allocations
