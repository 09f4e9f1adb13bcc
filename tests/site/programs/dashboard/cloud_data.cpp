/*
 * Loads the projects and instances from two tab-separated files and answers which of them a user
 * may see. Loading is strict: an unreadable file or a line with the wrong number of fields raises
 * an error. The queries return pointers into the loaded vectors, so the CloudData must outlive the
 * results and its vectors must not change meanwhile.
 */
#include "cloud_data.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace site {
namespace {

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep))
        out.push_back(field);
    // getline reports no empty field after a final separator, so it is added here: "a,b," gives
    // "a", "b" and "". Without this, a record whose last column is empty would fail the field
    // count.
    if (!line.empty() && line.back() == sep)
        out.emplace_back();
    return out;
}

// The tab-separated records of a file, comments and blank lines left out.
std::vector<std::vector<std::string>> records(const std::string& path, size_t fields) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto r = split(line, '\t');
        if (r.size() != fields)
            throw std::runtime_error("bad line in " + path + ": " + line);
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace

bool Project::has_member(const std::string& user) const {
    return std::any_of(members.begin(), members.end(), [&](const std::string& m) { return m == "*" || m == user; });
}

std::vector<const Project*> CloudData::projects_of(const std::string& user) const {
    std::vector<const Project*> out;
    for (const Project& p : projects)
        if (p.has_member(user))
            out.push_back(&p);
    return out;
}

std::vector<const Instance*> CloudData::instances_of(const std::string& user) const {
    std::vector<const Instance*> out;
    // Instances are matched by the project's name, not its id.
    for (const Project* p : projects_of(user))
        for (const Instance& i : instances)
            if (i.project == p->name)
                out.push_back(&i);
    return out;
}

CloudData load_cloud_data(const std::string& dir) {
    CloudData data;
    // Columns are id, name and members separated by commas. An empty members column gives an empty
    // list, so nobody belongs to that project.
    for (auto& r : records(dir + "/projects.tsv", 3))
        data.projects.push_back(Project{r[0], r[1], split(r[2], ',')});
    for (auto& r : records(dir + "/servers.tsv", 9))
        data.instances.push_back(Instance{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]});
    return data;
}

} // namespace site
