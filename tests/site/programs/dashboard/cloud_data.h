#pragma once
// The simulated cloud's projects and instances (tests/site/cloud/*.tsv).
#include <string>
#include <vector>

namespace site {

struct Project {
    std::string id;
    std::string name;
    std::vector<std::string> members; // "*" stands for every account
    bool has_member(const std::string& user) const;
};

struct Instance {
    std::string project, id, name, status, networks, image, flavor, node, console_port;
};

struct CloudData {
    std::vector<Project> projects;
    std::vector<Instance> instances;
    std::vector<const Project*> projects_of(const std::string& user) const;
    std::vector<const Instance*> instances_of(const std::string& user) const;
};

// Reads projects.tsv and servers.tsv from dir; raises std::runtime_error on a bad line.
CloudData load_cloud_data(const std::string& dir);

} // namespace site
