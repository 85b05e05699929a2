#pragma once
// An outside vector service, as the knowledge index uses it: a collection of fixed dimension holding
// one document per knowledge entry. Implementations: DashVector over its HTTP API (dashvector.h).
#include "vector/embedding.h"
#include "vector/local_index.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace qvo::vector {

// A failed call; the message says what failed, in words an administrator can act on.
class ProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Document {
    std::string id;
    Embedding vector{};
};

class VectorProvider {
public:
    virtual ~VectorProvider() = default;
    // Creates the collection (cosine metric, kDimension) when it does not exist; refuses one of another
    // dimension.
    virtual void ensureCollection() = 0;
    virtual void upsert(const std::vector<Document>& documents) = 0;
    // Best first; scores are cosine similarities.
    virtual std::vector<std::pair<std::string, float>> query(const Embedding& vector, std::size_t limit) = 0;
    virtual void remove(const std::vector<std::string>& ids) = 0;
};

} // namespace qvo::vector
