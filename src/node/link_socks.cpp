// socks:// and http:// links: a V2Ray/Xray node whose outbound is a SOCKS or
// HTTP proxy, with an account when the link names a user.
//
//   socks://BASE64(user:pass)@host:port#REMARK   (or user:pass percent-encoded,
//   http://BASE64(user:pass)@host:port#REMARK     or no account at all)
#include "node.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The account, as panels write it: Base64 of "user:pass", or "user:pass"
// itself, percent-encoded.
int proxy_set_account(NodeLink *link, char *user, size_t length)
{
    if (length == 0)
        return node_set_text(link, "auth", "0");
    char *account = user;
    char *decoded = NULL;
    if (!memchr(user, ':', length)) {
        long got;
        decoded = link_unbase64(link, user, length, &got);
        if (!decoded || !memchr(decoded, ':', (size_t)got) || memchr(decoded, '\0', (size_t)got)) {
            free(decoded);
            return node_refuse(link, "the account is neither user:password nor its Base64");
        }
        account = decoded;
        length = (size_t)got;
    } else {
        length = link_percent_decode(user, length);
        if (memchr(user, '\0', length))
            return node_refuse(link, "NUL byte in the account");
    }
    const char *colon = (const char *)memchr(account, ':', length);
    int rc = colon == account ? node_refuse(link, "an account without a user name")
                              : node_set_text(link, "auth", "1") |
                                    node_set(link, "username", account, (size_t)(colon - account)) |
                                    node_set_password(link, colon + 1, length - (size_t)(colon - account) - 1);
    free(decoded);
    return rc == 0 ? 0 : -1;
}

int link_read_proxy(NodeLink *link, char *text, const char *protocol)
{
    link->type = 2;
    LinkQuery query;
    char *user, *authority = link_split(link, text, &query, &user);
    if (!authority)
        return -1;
    if (link_set_server(link, authority) != 0 || proxy_set_account(link, text, user ? strlen(user) : 0) != 0)
        return -1;
    LinkTransport t;
    link_transport_clear(&t);
    if (link_set_v2ray(link, protocol, &t) != 0)
        return -1;
    link_query_warn_unused(link, &query, "V2Ray/Xray");
    return 0;
}

} // namespace

int link_read_socks(NodeLink *link, char *text, size_t)
{
    return link_read_proxy(link, text, "socks");
}

int link_read_http(NodeLink *link, char *text, size_t)
{
    return link_read_proxy(link, text, "http");
}

// Over plain TCP only: no link says a transport or TLS for these proxies.
int link_write_proxy(NodeLink *node, NodeText *out)
{
    const char *protocol = node_get(node, "v2ray_protocol");
    const char *network = node_get(node, "v2ray_network"), *security = node_get(node, "v2ray_network_security");
    if (strcmp(network, "tcp") != 0 || (security[0] && strcmp(security, "none") != 0) ||
        strcmp(link_or_default(node_get(node, "v2ray_headtype_tcp"), "none"), "none") != 0)
        return node_refuse(node, "a %s proxy over '%s' with security %s has no share link", protocol, network,
                           link_or_default(security, "none"));
    int rc = text_append_str(out, protocol) | text_append_str(out, "://");
    if (text_to_int(node_get(node, "auth")) == 1) {
        const char *user = node_get(node, "username");
        char *password = link_password(node);
        if (!password)
            return -1;
        if (!user[0] || strchr(user, ':')) {
            free(password);
            return node_refuse(node, "the account's user name is empty or holds a colon, which no link can say");
        }
        NodeText account;
        rc |= text_printf(&account, "%s:%s", user, password) |
              text_append_base64(out, account.data, account.length, true) | text_append_str(out, "@");
        free(password);
    }
    rc |= link_append_server(node, out, "", "");
    return rc != 0 ? node_out_of_memory(node) : 0;
}
