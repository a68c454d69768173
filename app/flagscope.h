#pragma once
// Raises a flag for the length of a scope and gives it back its earlier value however the scope
// ends, so that a scope opened inside another of the same flag leaves it raised.
class FlagScope {
public:
    explicit FlagScope(bool& flag)
        : flag_(flag)
        , before_(flag)
    {
        flag_ = true;
    }
    ~FlagScope() { flag_ = before_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool before_;
};
