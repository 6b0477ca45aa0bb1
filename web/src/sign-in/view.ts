// The sign-in view: markup built into the content area, handlers bound once
// per rendering.
import { apiUrl } from '../config';
import { el } from '../dom';
import { icon, icons } from '../icons';
import { openAccountPage, signIn } from '../session/account';
import { showErrorToast, showSuccessToast } from '../toasts';

function field(options: {
  id: string;
  name: string;
  type: string;
  label: string;
  placeholder: string;
  autocomplete: string;
  glyph: SVGElement;
}): { wrap: HTMLElement; input: HTMLInputElement; box: HTMLElement } {
  const wrap = el('div', { className: 'field' });
  const label = el('label', { className: 'field-label' });
  label.htmlFor = options.id;
  label.append(el('span', { className: 'field-prompt', text: '> ' }), document.createTextNode(options.label));
  const box = el('div', { className: 'field-box' });
  const input = el('input', { className: 'field-input' });
  input.id = options.id;
  input.name = options.name;
  input.type = options.type;
  input.placeholder = options.placeholder;
  input.autocomplete = options.autocomplete as AutoFill;
  input.required = true;
  options.glyph.classList.add('field-icon');
  box.append(options.glyph, input);
  wrap.append(label, box);
  return { wrap, input, box };
}

/** Puts the sign-in view into the content area (replacing what was there). */
export function renderSignInView(content: HTMLElement): HTMLElement {
  const view = el('section', { className: 'view-login' });
  view.id = 'view-login';

  const header = el('header', { className: 'login-header' });
  header.append(el('p', { className: 'login-eyebrow', text: 'Secure access :' }), el('h1', { className: 'login-title', text: 'Account' }));

  const card = el('div', { className: 'login-card' });
  card.append(el('span', { className: 'corner corner--tl' }), el('span', { className: 'corner corner--br' }));
  const form = el('form', { className: 'login-form' });
  form.id = 'form-sign-in';
  form.noValidate = true;

  const email = field({
    id: 'sign-in-email',
    name: 'email',
    type: 'email',
    label: 'Email',
    placeholder: 'Enter your email address',
    autocomplete: 'email',
    glyph: icon(icons.Mail, 16),
  });
  const password = field({
    id: 'sign-in-password',
    name: 'password',
    type: 'password',
    label: 'Password',
    placeholder: 'Enter your password',
    autocomplete: 'current-password',
    glyph: icon(icons.Lock, 16),
  });
  password.input.minLength = 8;
  password.input.classList.add('field-input--password');
  const eye = el('button', { className: 'field-eye' });
  eye.type = 'button';
  eye.tabIndex = -1;
  eye.setAttribute('aria-label', 'Show password');
  eye.append(icon(icons.Eye, 16));
  password.box.append(eye);

  const submit = el('button', { className: 'btn-primary login-submit' });
  submit.id = 'submit-sign-in';
  submit.type = 'submit';
  submit.append(el('span', { className: 'btn-label', text: 'Login' }), el('span', { className: 'btn-spinner' }));

  const signUp = el('p', { className: 'login-signup', text: 'No account? ' });
  const link = el('a', { className: 'login-signup-link', text: 'Sign up' });
  link.id = 'link-sign-up';
  link.href = apiUrl('/account');
  signUp.append(link);

  form.append(email.wrap, password.wrap, submit, signUp);
  card.append(form);
  view.append(header, card);
  content.replaceChildren(view);
  return view;
}

function setLoading(button: HTMLButtonElement, loading: boolean): void {
  button.disabled = loading;
  button.classList.toggle('loading', loading);
  if (loading) button.setAttribute('aria-busy', 'true');
  else button.removeAttribute('aria-busy');
}

/** Binds the view's handlers: the form, the eye button and the sign-up link. */
export function bindSignInView(view: HTMLElement): void {
  const form = view.querySelector<HTMLFormElement>('#form-sign-in');
  const submit = view.querySelector<HTMLButtonElement>('#submit-sign-in');
  const password = view.querySelector<HTMLInputElement>('#sign-in-password');
  const eye = view.querySelector<HTMLButtonElement>('.field-eye');
  const link = view.querySelector<HTMLAnchorElement>('#link-sign-up');
  if (!form || !submit || !password || !eye || !link) return;

  eye.addEventListener('click', () => {
    const show = password.type === 'password';
    password.type = show ? 'text' : 'password';
    eye.setAttribute('aria-label', show ? 'Hide password' : 'Show password');
  });

  link.addEventListener('click', (event) => {
    event.preventDefault();
    void openAccountPage();
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (submit.disabled) return;
    setLoading(submit, true);
    const data = new FormData(form);
    void signIn(String(data.get('email') ?? ''), String(data.get('password') ?? ''))
      .then((outcome) => (outcome.ok ? showSuccessToast(outcome.message) : showErrorToast(outcome.message)))
      .finally(() => setLoading(submit, false));
  });
}
