#include "analyze.hpp"

namespace analyze {

util::Result<void> run(const std::vector<std::string>& /*args*/) {
    return util::fail("the offline analysis command is not available in this build");
}

}  // namespace analyze
