// The host table's live updates: once a second the page asks /api/hosts for the rows it
// shows (the same filter, state, sort and page as its address) and puts them in place.
// Typing in the filter, choosing a state, sorting and paging change the address without
// a reload. Every text goes in as text, never as markup.
"use strict";
(function () {
  const rows = document.getElementById("rows");
  if (!rows) return;  // a host's page
  const form = document.getElementById("query");
  const filter = document.getElementById("filter");
  const state = document.getElementById("state");
  const heading = document.getElementById("heading");
  const range = document.getElementById("range");
  const previous = document.getElementById("previous");
  const next = document.getElementById("next");
  const live = document.getElementById("live");
  const refresh = document.getElementById("refresh");
  const headers = document.querySelectorAll("#hosts th[data-sort]");
  const pageRows = 100;

  let query = new URLSearchParams(location.search);
  let busy = false;
  let again = false;
  let failures = 0;

  function cell(text, className) {
    const td = document.createElement("td");
    if (className) td.className = className;
    td.textContent = text;
    return td;
  }

  function row(host) {
    const tr = document.createElement("tr");
    tr.dataset.key = host.key;
    const name = document.createElement("td");
    name.className = "name";
    const bdi = document.createElement("bdi");
    bdi.textContent = host.name || host.address;
    if (host.link) {
      const a = document.createElement("a");
      a.href = host.link;
      a.appendChild(bdi);
      name.appendChild(a);
    } else {
      name.appendChild(bdi);
    }
    tr.appendChild(name);
    const address = cell("");
    const addressText = document.createElement("bdi");
    addressText.textContent = host.address;
    address.appendChild(addressText);
    tr.appendChild(address);
    tr.appendChild(cell(host.state, "state " + host.key));
    tr.appendChild(cell(host.rtt, "num"));
    tr.appendChild(cell(host.loss, "num"));
    tr.appendChild(cell(String(host.sent), "num"));
    tr.appendChild(cell(String(host.received), "num"));
    tr.appendChild(cell(host.changed));
    return tr;
  }

  function link(offset) {
    const q = new URLSearchParams(query);
    if (offset > 0) q.set("offset", String(offset));
    else q.delete("offset");
    const text = q.toString();
    return "/" + (text ? "?" + text : "");
  }

  function showPager(data) {
    const limit = data.limit || pageRows;
    let text;
    if (data.matched === 0) text = data.total === 0 ? "no hosts" : "no host matches";
    else text = (data.offset + 1) + "\u2013" + (data.offset + data.rows.length) + " of " + data.matched;
    if (data.matched !== data.total) text += " (" + data.total + " hosts)";
    range.textContent = text;
    previous.hidden = data.offset === 0;
    previous.href = link(Math.max(0, data.offset - limit));
    next.hidden = data.offset + data.rows.length >= data.matched;
    next.href = link(data.offset + limit);
    refresh.href = link(data.offset);
  }

  function showSort() {
    const sort = query.get("sort") || "";
    const descending = query.get("desc") === "1";
    headers.forEach(function (th) {
      const current = th.dataset.sort === sort;
      if (current) th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      else th.removeAttribute("aria-sort");
      const a = th.querySelector("a");
      let mark = th.querySelector(".mark");
      if (!mark) {
        mark = document.createElement("span");
        mark.className = "mark";
        th.appendChild(mark);
        // The server's mark, replaced by this one.
        if (a.nextSibling && a.nextSibling !== mark) a.nextSibling.remove();
      }
      mark.textContent = current ? (descending ? " \u25BE" : " \u25B4") : "";
    });
  }

  function update() {
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    fetch("/api/hosts?" + query.toString(), { cache: "no-store", credentials: "same-origin" })
      .then(function (answer) {
        if (!answer.ok) throw new Error("HTTP " + answer.status);
        return answer.json();
      })
      .then(function (data) {
        heading.textContent = data.heading;
        const fresh = document.createDocumentFragment();
        data.rows.forEach(function (host) { fresh.appendChild(row(host)); });
        rows.replaceChildren(fresh);
        showPager(data);
        failures = 0;
        live.textContent = "live, updated " + new Date().toLocaleTimeString();
      })
      .catch(function (error) {
        failures += 1;
        live.textContent = "not updated: " + error.message;
      })
      .finally(function () {
        busy = false;
        if (again) {
          again = false;
          update();
        }
      });
  }

  function navigate(q) {
    query = q;
    history.replaceState(null, "", link(Number(query.get("offset") || 0)));
    showSort();
    update();
  }

  function fromForm() {
    const q = new URLSearchParams(query);
    q.delete("offset");
    if (filter.value) q.set("filter", filter.value);
    else q.delete("filter");
    if (state.value) q.set("state", state.value);
    else q.delete("state");
    navigate(q);
  }

  let typing = 0;
  filter.addEventListener("input", function () {
    clearTimeout(typing);
    typing = setTimeout(fromForm, 150);
  });
  state.addEventListener("change", fromForm);
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    fromForm();
  });
  headers.forEach(function (th) {
    th.querySelector("a").addEventListener("click", function (event) {
      event.preventDefault();
      const q = new URLSearchParams(query);
      const current = q.get("sort") === th.dataset.sort;
      q.set("sort", th.dataset.sort);
      if (current && q.get("desc") !== "1") q.set("desc", "1");
      else q.delete("desc");
      q.delete("offset");
      navigate(q);
    });
  });
  [previous, next].forEach(function (a) {
    a.addEventListener("click", function (event) {
      event.preventDefault();
      navigate(new URLSearchParams(new URL(a.href).search));
    });
  });

  // Once a second while the page is seen; slower while the server does not answer.
  let last = 0;
  setInterval(function () {
    if (document.hidden) return;
    const now = Date.now();
    if (now - last < 1000 * Math.min(10, 1 + failures)) return;
    last = now;
    update();
  }, 250);
  showSort();
  live.textContent = "live";
})();
